// The two-step handshake that yields a cluster's SM4 key. Both messages go
// out as plain JSON: a fresh connection has no key yet.
import { HANDSHAKE_TEXT, SERVER_PUBLIC_KEY_PEM } from './buildSettings'
import { CommandCode } from './protocol'

export const RANDOM_MISMATCH = '随机数不匹配'
export const SECOND_HANDSHAKE_FAILED = '二次握手失败'

const PEM_HEADER = '-----BEGIN PUBLIC KEY-----'
const PEM_FOOTER = '-----END PUBLIC KEY-----'

export type HandshakeRequest = (cmd: string, data: Record<string, unknown>, cluster: number) => Promise<unknown>

export function base64Encode(bytes: Uint8Array): string {
  let text = ''
  for (const b of bytes) text += String.fromCharCode(b)
  return btoa(text)
}

export function base64Decode(text: string): Uint8Array<ArrayBuffer> {
  const raw = atob(text)
  const out = new Uint8Array(raw.length)
  for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i)
  return out
}

/** The DER bytes of a SubjectPublicKeyInfo PEM text. */
export function pemToSpki(pem: string): Uint8Array<ArrayBuffer> {
  let body = pem.trim()
  if (body.startsWith(PEM_HEADER)) body = body.slice(PEM_HEADER.length)
  if (body.endsWith(PEM_FOOTER)) body = body.slice(0, body.length - PEM_FOOTER.length)
  return base64Decode(body.replace(/\s+/g, ''))
}

export function importServerKey(pem: string = SERVER_PUBLIC_KEY_PEM): Promise<CryptoKey> {
  return crypto.subtle.importKey('spki', pemToSpki(pem), { name: 'RSA-OAEP', hash: 'SHA-256' }, false, ['encrypt'])
}

async function rsaEncrypt(key: CryptoKey, bytes: Uint8Array<ArrayBuffer>): Promise<string> {
  const cipher = await crypto.subtle.encrypt({ name: 'RSA-OAEP' }, key, bytes)
  return base64Encode(new Uint8Array(cipher))
}

function reversedDecimals(bytes: Uint8Array): string {
  let out = ''
  for (let i = bytes.length - 1; i >= 0; i--) out += String(bytes[i])
  return out
}

/** SHA-256 (64 lower-case hex digits) of server bytes, the fixed text and client bytes. */
export async function deriveKeyText(serverBytes: Uint8Array, fixedText: string, clientBytes: Uint8Array): Promise<string> {
  const text = reversedDecimals(serverBytes) + fixedText + reversedDecimals(clientBytes)
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text)))
  return [...digest].map((b) => b.toString(16).padStart(2, '0')).join('')
}

/** The cluster key: the first 16 hex digits of the key text, as byte values. */
export function keyBytesFromText(keyText: string): number[] {
  return [...keyText.slice(0, 16)].map((c) => c.charCodeAt(0))
}

function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  return a.length === b.length && a.every((v, i) => v === b[i])
}

function asText(value: unknown): string {
  return typeof value === 'string' ? value : ''
}

export interface HandshakeOptions {
  publicKeyPem?: string
  fixedText?: string
  randomBytes?: (count: number) => Uint8Array<ArrayBuffer>
}

/** Runs both handshake steps on a cluster; resolves with the 16 key bytes. */
export async function runHandshake(cluster: number, request: HandshakeRequest, options: HandshakeOptions = {}): Promise<number[]> {
  const key = await importServerKey(options.publicKeyPem ?? SERVER_PUBLIC_KEY_PEM)
  const clientBytes = options.randomBytes?.(8) ?? crypto.getRandomValues(new Uint8Array(8))

  const first = (await request(CommandCode.HAND_SHAKE1, { clientRandom: await rsaEncrypt(key, clientBytes) }, cluster)) as
    | Record<string, unknown>
    | null
  let serverRandom: Uint8Array
  let cipherRandom: Uint8Array
  try {
    serverRandom = base64Decode(asText(first?.serverRandom))
    cipherRandom = base64Decode(asText(first?.cipherRandom))
  } catch {
    throw RANDOM_MISMATCH
  }
  if (!sameBytes(serverRandom, clientBytes)) throw RANDOM_MISMATCH

  const keyText = await deriveKeyText(cipherRandom, options.fixedText ?? HANDSHAKE_TEXT, clientBytes)
  const second = await request(
    CommandCode.HAND_SHAKE2,
    { clientDecode: await rsaEncrypt(key, new TextEncoder().encode(keyText)) },
    cluster,
  )
  if (second === '' || second === null || second === undefined || second === false || second === 0) {
    throw SECOND_HANDSHAKE_FAILED
  }
  return keyBytesFromText(keyText)
}
