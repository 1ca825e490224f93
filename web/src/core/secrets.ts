// Passwords and key texts are stored only sealed: the native side encrypts
// them with a key that the user's session protects, so "accounts" in the
// key-value store never holds them in the clear.
import { invoke } from './bridge'

/** Encrypts a secret for storage; rejects with the native error text. */
export function secretSeal(plain: string): Promise<string> {
  return invoke<string>('secret_seal', { plain })
}

/** Decrypts a sealed secret; rejects with the native error text. */
export function secretOpen(sealed: string): Promise<string> {
  return invoke<string>('secret_open', { sealed })
}
