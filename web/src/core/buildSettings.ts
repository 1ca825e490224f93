// Values fixed when the page is built. Demo and test builds talk to the
// simulator in sim/ and use its published demo key material; a deployment
// build sets the VITE_ variables below to its own servers' values.
import demoPublicKeyPem from '../../../sim/keys/demo-rsa-public.pem?raw'
import demoHandshakeText from '../../../sim/keys/demo-shared-text.txt?raw'

const env = import.meta.env as Record<string, string | undefined>

/** The application version, sent in the login and shown by the update screen. */
export const APP_VERSION = '1.7.9'

/** Host of the broker-configuration document; port and path are fixed. */
export const BROKER_CONFIG_HOST = env.VITE_BROKER_CONFIG_HOST || '127.0.0.1'
export const BROKER_CONFIG_URL = `http://${BROKER_CONFIG_HOST}:1004/security.json`

/** The trading servers' RSA public key (SubjectPublicKeyInfo PEM). */
export const SERVER_PUBLIC_KEY_PEM = env.VITE_SERVER_PUBLIC_KEY_PEM || demoPublicKeyPem

/** The 10-character text both peers mix into the handshake key. */
export const HANDSHAKE_TEXT = (env.VITE_HANDSHAKE_TEXT || demoHandshakeText).replace(/\r?\n$/, '')
