// Form rules of the component kit built from checks that return the message
// to show, or null when the value passes.
import type { FormItemRule } from 'element-plus'

export function ruleOf(check: () => string | null, trigger: 'change' | 'blur' = 'change'): FormItemRule {
  return {
    trigger,
    validator: (_rule, _value, callback) => {
      const message = check()
      if (message) callback(new Error(message))
      else callback()
    },
  }
}
