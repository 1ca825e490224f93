import { constants, privateDecrypt } from 'node:crypto'
import { readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'
import {
  base64Decode,
  base64Encode,
  deriveKeyText,
  keyBytesFromText,
  RANDOM_MISMATCH,
  runHandshake,
  SECOND_HANDSHAKE_FAILED,
} from '../../src/core/handshake'
import { HANDSHAKE_TEXT, SERVER_PUBLIC_KEY_PEM } from '../../src/core/buildSettings'
import vector from './fixtures/key-derivation.json'

const privateKeyPem = readFileSync(
  fileURLToPath(new URL('../../../sim/keys/demo-rsa-private.pem', import.meta.url)),
  'utf8',
)

function oaepDecrypt(base64: string): Buffer {
  return privateDecrypt(
    { key: privateKeyPem, padding: constants.RSA_PKCS1_OAEP_PADDING, oaepHash: 'sha256' },
    Buffer.from(base64, 'base64'),
  )
}

describe('key derivation', () => {
  it('matches the digest computed with openssl', async () => {
    const text = await deriveKeyText(
      Uint8Array.from(vector.serverBytes),
      vector.fixedText,
      Uint8Array.from(vector.clientBytes),
    )
    expect(text).toBe(vector.sha256)
    expect(keyBytesFromText(text)).toEqual(vector.keyBytes)
  })

  it('uses the demo build settings of the simulator', () => {
    expect(HANDSHAKE_TEXT).toHaveLength(10)
    expect(SERVER_PUBLIC_KEY_PEM).toContain('BEGIN PUBLIC KEY')
  })
})

// A server that opens the page's messages with the private key, as the
// trading servers do.
function fakeServer(options: { echo?: (client: Buffer) => Buffer; secondReply?: unknown } = {}) {
  const serverBytes = Uint8Array.from([1, 2, 3, 250, 0, 77, 128, 9])
  const seen: { clientBytes?: Buffer; keyText?: string } = {}
  const request = async (cmd: string, data: Record<string, unknown>) => {
    if (cmd === '01') {
      seen.clientBytes = oaepDecrypt(data.clientRandom as string)
      const echoed = options.echo ? options.echo(seen.clientBytes) : seen.clientBytes
      return { serverRandom: echoed.toString('base64'), cipherRandom: base64Encode(serverBytes) }
    }
    if (cmd === '02') {
      seen.keyText = oaepDecrypt(data.clientDecode as string).toString('utf8')
      return 'secondReply' in options ? options.secondReply : true
    }
    throw `unexpected ${cmd}`
  }
  return { request, seen, serverBytes }
}

describe('handshake', () => {
  it('sends RSA-OAEP (SHA-256) messages the server can open and derives the shared key', async () => {
    const server = fakeServer()
    const key = await runHandshake(1, server.request)
    expect(server.seen.clientBytes).toHaveLength(8)
    const expected = await deriveKeyText(server.serverBytes, HANDSHAKE_TEXT, new Uint8Array(server.seen.clientBytes!))
    expect(server.seen.keyText).toBe(expected)
    expect(key).toEqual(keyBytesFromText(expected))
  })

  it.each([
    ['a different echo', (b: Buffer) => Buffer.from(b.map((x) => x ^ 1))],
    ['a shorter echo', (b: Buffer) => b.subarray(0, 7)],
  ])('fails with the mismatch text on %s', async (_name, echo) => {
    await expect(runHandshake(1, fakeServer({ echo }).request)).rejects.toBe(RANDOM_MISMATCH)
  })

  it.each([false, null, 0, ''])('fails the second step on the reply %j', async (reply) => {
    await expect(runHandshake(1, fakeServer({ secondReply: reply }).request)).rejects.toBe(SECOND_HANDSHAKE_FAILED)
  })

  it('passes a failed request through with its text', async () => {
    await expect(runHandshake(2, () => Promise.reject('请求超时'))).rejects.toBe('请求超时')
  })

  it('round-trips Base64', () => {
    const bytes = Uint8Array.from([0, 255, 128, 1])
    expect([...base64Decode(base64Encode(bytes))]).toEqual([0, 255, 128, 1])
  })
})
