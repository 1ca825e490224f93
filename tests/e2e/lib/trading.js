import { logInThroughEvent } from './link.js'
export { gridRows } from './ui.js'

export const DEMO_PASSWORD = 'demo123'

// Saves the demo account (both centres) as the login settings window does and
// logs it in through the "login" event; resolves once the frame is up.
// `setting` (optional) is stored first: the login reads the settings.
export const logInDemo = (browser, ports, keyText, clusters, setting) =>
  logInThroughEvent(browser, ports, {
    username: '100001',
    password: DEMO_PASSWORD,
    pubKey: keyText,
    clusters,
    accounts: [{ securityId: 1, account: '100001', password: DEMO_PASSWORD, pubKey: keyText, cluster: 3 }],
    setting,
  })
