import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { linkClient } from '../../src/core/linkClient'
import { pageBus } from '../../src/core/pageBus'
import { lookupSecurities } from '../../src/trading/securityLookup'
import { installFakeNative, removeFakeNative, type FakeNative } from '../core/fakeNative'
import { connectable } from '../core/linkTestSupport'

let fake: FakeNative

beforeEach(() => {
  fake = installFakeNative()
  connectable(fake)
  fake.handlers.ws_request = ({ data }) => ({
    securityInfo: [{ code: (data as { code: string }).code, name: '浦发银行', market: 1 }],
  })
})

afterEach(async () => {
  await linkClient.disconnectAll()
  removeFakeNative()
  pageBus.clear()
})

describe('lookupSecurities', () => {
  it('sends the command of the business type to the active cluster, without market, limit 10', async () => {
    await linkClient.connect('ws://sz', 2)
    await linkClient.connect('ws://sh', 1)
    const table: [number, string][] = [
      [1, '061'],
      [2, '061'],
      [3, '066'],
      [4, '063'],
      [5, '064'],
      [6, '065'],
      [7, '062'],
    ]
    for (const [businessType] of table) await lookupSecurities('6000', businessType)
    const calls = fake.callsOf('ws_request')
    expect(calls.map((c) => c.cmd)).toEqual(table.map(([, cmd]) => cmd))
    for (const call of calls) {
      expect(call.cluster).toBe(2)
      expect(call.data).toEqual({ code: '6000', limit: 10 })
    }
  })

  it('passes a known market and limit and answers the records of the reply', async () => {
    await linkClient.connect('ws://sh', 1)
    const found = await lookupSecurities('600000', 1, { market: 1, limit: 3 })
    expect(fake.callsOf('ws_request')[0]!.data).toEqual({ code: '600000', market: 1, limit: 3 })
    expect(found).toEqual([{ code: '600000', name: '浦发银行', market: 1 }])
  })

  it('finds nothing in a reply without a list and sends nothing for an unknown business type', async () => {
    await linkClient.connect('ws://sh', 1)
    fake.handlers.ws_request = () => ({ securityInfo: null })
    await expect(lookupSecurities('600000', 1)).resolves.toEqual([])
    fake.handlers.ws_request = () => null
    await expect(lookupSecurities('600000', 1)).resolves.toEqual([])
    await expect(lookupSecurities('600000', 9)).resolves.toEqual([])
    expect(fake.callsOf('ws_request')).toHaveLength(2)
  })

  it('rejects with the text of the failure', async () => {
    await expect(lookupSecurities('600000', 1)).rejects.toBe('连接断开')
    await linkClient.connect('ws://sh', 1)
    fake.handlers.ws_request = () => {
      throw '证券代码不存在'
    }
    await expect(lookupSecurities('600000', 1)).rejects.toBe('证券代码不存在')
  })
})
