// Saved accounts at rest: passwords and key texts are kept only as sealed
// tokens under `sealed`; the plain fields are written empty.
import { errorText } from './bridge'
import type { SavedAccount } from './clusters'
import { secretOpen, secretSeal } from './secrets'

const SECRET_FIELDS = ['password', 'pubKey'] as const
type SecretField = (typeof SECRET_FIELDS)[number]
type Sealed = Partial<Record<SecretField, string>>

export const SEAL_FAILED = '账户密码或密钥加密失败: '

/** Reads stored accounts back to plain form; `migrated` is true when a secret was found in the clear. */
export async function openAccounts(stored: Record<string, unknown>[]): Promise<{
  accounts: Record<string, unknown>[]
  migrated: boolean
}> {
  let migrated = false
  const accounts: Record<string, unknown>[] = []
  for (const entry of stored) {
    const out: Record<string, unknown> = { ...entry }
    const sealed: Sealed = entry.sealed && typeof entry.sealed === 'object' ? { ...(entry.sealed as Sealed) } : {}
    const unopened: Sealed = {}
    for (const field of SECRET_FIELDS) {
      const token = sealed[field]
      if (typeof token === 'string' && token !== '') {
        try {
          out[field] = await secretOpen(token)
        } catch (error) {
          // Keep the token so that a later save does not lose it.
          console.error(`[accounts] cannot open the ${field} of ${String(entry.account)}:`, errorText(error))
          out[field] = ''
          unopened[field] = token
        }
      } else if (typeof entry[field] === 'string' && entry[field] !== '') {
        migrated = true
      } else {
        out[field] = typeof entry[field] === 'string' ? entry[field] : ''
      }
    }
    delete out.sealed
    if (Object.keys(unopened).length > 0) out.unopened = unopened
    accounts.push(out)
  }
  return { accounts, migrated }
}

/** The accounts as they are written: secrets sealed, plain fields empty. Rejects when sealing fails. */
export async function sealAccounts(accounts: SavedAccount[]): Promise<Record<string, unknown>[]> {
  const out: Record<string, unknown>[] = []
  for (const account of accounts) {
    const { unopened = {}, ...rest } = account as SavedAccount & { unopened?: Sealed }
    const stored: Record<string, unknown> = rest
    const sealed: Sealed = {}
    for (const field of SECRET_FIELDS) {
      const plain = account[field]
      if (typeof plain === 'string' && plain !== '') {
        try {
          sealed[field] = await secretSeal(plain)
        } catch (error) {
          throw SEAL_FAILED + errorText(error)
        }
      } else if (unopened[field]) {
        sealed[field] = unopened[field]
      }
      stored[field] = ''
    }
    if (Object.keys(sealed).length > 0) stored.sealed = sealed
    out.push(stored)
  }
  return out
}
