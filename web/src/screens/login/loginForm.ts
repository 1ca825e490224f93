// The login form's rules and the shapes it sends, apart from the component so
// that they can be tested without a window.
import type { SavedAccount, SiteOption } from '../../core/clusters'
import type { LoginEventPayload, SiteChoice } from '../../core/pageEvents'
import type { SiteValue } from '../../stores/app'

export interface LoginFormModel {
  security: number | null
  account: string | null
  site: SiteValue
  pubKey: string | null
  password: string | null
  captchaCode: string | null
}

export function emptyForm(): LoginFormModel {
  return { security: null, account: null, site: null, pubKey: null, password: null, captchaCode: null }
}

export const MESSAGES = {
  security: '请选择券商',
  account: '请选择账户',
  site: '请选择连接站点',
  dualSites: '双中心账户需分别选择上海和深圳站点',
  pubKey: '请输入或导入密钥',
  password: '请输入密码',
  captchaEmpty: '请输入验证码',
  captchaWrong: '验证码不正确',
} as const

function blank(value: unknown): boolean {
  return value === null || value === undefined || (typeof value === 'string' && value.trim() === '')
}

export function siteValues(site: SiteValue): string[] {
  if (Array.isArray(site)) return site
  return site ? [site] : []
}

export function checkSecurity(value: unknown): string | null {
  return typeof value === 'number' && Number.isFinite(value) ? null : MESSAGES.security
}

export function checkRequired(value: unknown, message: string): string | null {
  return blank(value) ? message : null
}

/** The site rule: none needed without clusters; a dual-centre account needs one site of each centre. */
export function checkSite(site: SiteValue, clusters: number[], options: SiteOption[]): string | null {
  if (clusters.length === 0) return null
  const values = siteValues(site)
  if (values.length === 0) return MESSAGES.site
  if (values.length === 2 && clusters.length === 2) {
    const centres = new Set(values.map((v) => options.find((o) => o.value === v)?.cluster))
    if (!(centres.has(1) && centres.has(2))) return MESSAGES.dualSites
  }
  return null
}

/** The captcha rule; `null` when it passes. The comparison is exact, letter case included. */
export function checkCaptcha(typed: string | null, drawn: string): string | null {
  if (blank(typed)) return MESSAGES.captchaEmpty
  return typed === drawn ? null : MESSAGES.captchaWrong
}

/** The account's site options: the broker's sites of the account's centres, without pending ones. */
export function siteOptionsFor(sites: (SiteOption & { clusterPending?: unknown })[], clusters: number[]): SiteOption[] {
  if (clusters.length === 0) return []
  return sites.filter((s) => !s.clusterPending && s.cluster !== null && clusters.includes(s.cluster))
}

/** Disabled: not selected and, in multiple mode, its centre already has a site or the maximum is reached. */
export function siteOptionDisabled(
  option: SiteOption,
  selected: SiteValue,
  options: SiteOption[],
  multiple: boolean,
  max: number,
): boolean {
  const values = siteValues(selected)
  if (values.includes(option.value)) return false
  if (!multiple) return false
  if (values.length >= max) return true
  return values.some((v) => options.find((o) => o.value === v)?.cluster === option.cluster)
}

/** The stored site brought back: values that are still options; a single value becomes a list in multiple mode. */
export function restoreSite(stored: SiteValue, options: SiteOption[], multiple: boolean): SiteValue {
  const known = (v: string) => options.some((o) => o.value === v)
  if (Array.isArray(stored)) {
    const kept = stored.filter(known)
    return kept.length > 0 ? kept : null
  }
  if (stored && known(stored)) return multiple ? [stored] : stored
  return null
}

/** Accounts whose number contains the typed text, ignoring case. */
export function filterAccounts(accounts: SavedAccount[], query: string | null): SavedAccount[] {
  const q = (query ?? '').toLowerCase()
  return accounts.filter((a) => String(a.account).toLowerCase().includes(q))
}

export function selectedSites(site: SiteValue, options: SiteOption[]): SiteChoice[] {
  const out: SiteChoice[] = []
  for (const value of siteValues(site)) {
    const option = options.find((o) => o.value === value)
    if (!option || option.cluster === null) continue
    out.push({ cluster: option.cluster, siteValue: option.value, url: `${option.ip}:${option.port}`, siteName: option.label })
  }
  return out
}

export function loginPayload(args: {
  form: LoginFormModel
  securityName: string
  securityId: number | null
  clusters: number[]
  sites: SiteChoice[]
}): LoginEventPayload {
  const first = args.sites[0]
  return {
    loginForm: {
      securityName: args.securityName,
      securityId: args.securityId,
      username: args.form.account ?? '',
      password: args.form.password ?? '',
      pubKey: args.form.pubKey ?? '',
    },
    url: first?.url ?? '',
    siteName: first?.siteName ?? '',
    clusters: [...args.clusters],
    sites: args.sites,
  }
}

// Five dashes, BEGIN or END, a blank and a label, five dashes.
const PEM_MARKER = /-----(?:BEGIN|END) [^-]*-----/g

/** The key text of a PEM file: every begin and end marker and all white space removed. */
export function keyFromPem(text: string): string {
  return text.replace(PEM_MARKER, '').replace(/\s+/g, '')
}

export function isPemFileName(name: string): boolean {
  return name.toLowerCase().endsWith('.pem')
}

const CAPTCHA_CHARS = '0123456789abcdefghijklmnopqrstuvwxyz'

export function captchaCode(random: () => number = Math.random): string {
  let code = ''
  for (let i = 0; i < 4; i++) code += CAPTCHA_CHARS[Math.floor(random() * CAPTCHA_CHARS.length)]
  return code
}
