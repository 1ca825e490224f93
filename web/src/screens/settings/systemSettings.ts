// The system settings screen's choices and input rules, apart from the
// components so that they can be tested without a page.
export interface Section {
  id: 'general' | 'network' | 'trade' | 'update' | 'hotkey'
  title: string
}

export const SECTIONS: Section[] = [
  { id: 'general', title: '通用设置' },
  { id: 'network', title: '通讯参数' },
  { id: 'trade', title: '交易设置' },
  { id: 'update', title: '软件更新' },
  { id: 'hotkey', title: '快捷键设置' },
]

export const FONT_SCALES = [
  { label: '100%', value: 100 },
  { label: '110%', value: 110 },
  { label: '120%', value: 120 },
]

export const SAVE_DAYS_MIN = 1
export const SAVE_DAYS_MAX = 7
export const IDLE_MINUTES_MIN = 0

function wholeNumber(value: unknown): number | null {
  if (value === null || value === undefined || value === '' || typeof value === 'boolean') return null
  const n = typeof value === 'number' ? value : Number(value)
  return Number.isFinite(n) ? Math.round(n) : null
}

/** Days that cached trade records are kept: a whole number from 1 to 7; anything else keeps `fallback`. */
export function toSaveDays(value: unknown, fallback: unknown = 7): number {
  const n = wholeNumber(value) ?? wholeNumber(fallback) ?? 7
  return Math.min(SAVE_DAYS_MAX, Math.max(SAVE_DAYS_MIN, n))
}

/** Idle minutes before the log-out: a whole number from 0 (0 = never); anything else keeps `fallback`. */
export function toIdleMinutes(value: unknown, fallback: unknown = 30): number {
  const n = wholeNumber(value) ?? wholeNumber(fallback) ?? 30
  return Math.max(IDLE_MINUTES_MIN, n)
}

/** The check boxes of the trading section, each with its explaining text. */
export const TRADE_SWITCHES = [
  {
    field: 'singleTradeAck',
    label: '交易确认',
    explain: '交易确认. 勾选后下单都会弹窗确认，不勾选时只有发生错误时弹窗提示',
  },
  {
    field: 'successOrderNotify',
    label: '成功下单通知',
    explain: '成功下单通知. 勾选后下单成功失败都会显示消息窗，不勾选时只有失败才会显示消息窗',
  },
  {
    field: 'allowDoubleClickCancel',
    label: '双击撤单',
    explain: '双击撤单. 委托列表中， 允许双击直接撤单',
  },
  {
    field: 'successCancelNotify',
    label: '成功撤单通知',
    explain: '成功撤单通知. 勾选后撤单成功失败都会显示消息窗，不勾选时只有失败才会显示消息窗',
  },
] as const

export type TradeSwitchField = (typeof TRADE_SWITCHES)[number]['field']

/** The text of the update-state tag. */
export function updateStatusText(hasUpdate: boolean, updateInfo: Record<string, unknown> | null | undefined): string {
  if (!hasUpdate) return ' 已是最新版本 '
  const version = updateInfo?.version
  return version !== undefined && version !== null && version !== '' ? ` 发现新版本 v${String(version)}` : ' 发现新版本 '
}

export const UP_TO_DATE = '当前已是最新版本'
export const CHECK_FAILED = '检查更新失败，请稍后重试'
