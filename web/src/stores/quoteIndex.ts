// Store "quoteIndex": the three market indexes of the footer, filled by PUSH_INDEX.
import { defineStore } from 'pinia'
import { linkClient } from '../core/linkClient'
import { CommandCode } from '../core/protocol'

export interface IndexEntry {
  title: string
  code: string
  current: string | number
  preClose: string | number
  count: string | number
  rate: string | number
  amount: string | number
  color: string
}

export const FOOTER_INDEX = 'footerIndex'
const EMPTY = '---'

function entry(title: string, code: string): IndexEntry {
  return { title, code, current: EMPTY, preClose: EMPTY, count: EMPTY, rate: EMPTY, amount: EMPTY, color: 'var(--footerColor)' }
}

export function initialIndexes(): IndexEntry[] {
  return [entry('上证', '000001'), entry('深证', '399001'), entry('创业', '399006')]
}

const FIELDS = ['current', 'preClose', 'count', 'rate', 'amount', 'color'] as const

export const useQuoteIndexStore = defineStore('quoteIndex', {
  state: () => ({
    indexData: initialIndexes(),
    pushSubscribed: false,
  }),
  actions: {
    /** Takes one formatted index push; codes other than the three are ignored. */
    mergeIndex(value: unknown) {
      if (!value || typeof value !== 'object') return
      const push = value as Record<string, unknown>
      const target = this.indexData.find((e) => e.code === push.code)
      if (!target) return
      for (const field of FIELDS) {
        const v = push[field]
        if (v !== undefined && v !== null) (target as unknown as Record<string, unknown>)[field] = v
      }
    },
    /** Once until reset: follow PUSH_INDEX, then ask every connected cluster for the indexes. */
    async subscribeIndex() {
      if (this.pushSubscribed) return
      this.pushSubscribed = true
      linkClient.on(CommandCode.PUSH_INDEX, FOOTER_INDEX, (value) => this.mergeIndex(value))
      await Promise.all(
        linkClient.getConnectedClusters().map((cluster) =>
          // The answer carries nothing: the indexes come as pushes.
          linkClient.request(CommandCode.GET_INDEX, {}, cluster).catch(() => {}),
        ),
      )
    },
    resetPushState() {
      this.indexData = initialIndexes()
      this.pushSubscribed = false
    },
  },
})
