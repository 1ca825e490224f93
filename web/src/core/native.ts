// Typed wrappers of the program's own commands. Store and host-information
// reads fall back to an empty value instead of failing (the screens go on with
// what they have); link, trade-cache and window commands reject with the
// native error text, which the caller shows or handles.
import { invoke } from './bridge'

async function orFallback<T>(run: () => Promise<T>, fallback: T): Promise<T> {
  try {
    return await run()
  } catch {
    return fallback
  }
}

// ---- readiness and process -------------------------------------------------
export const checkDbReady = () => invoke<boolean>('check_db_ready')
export const setLoginReady = () => invoke<null>('set_login_ready')
export const checkLoginReady = () => invoke<boolean>('check_login_ready')
export const openNewWindow = () => invoke<null>('open_new_window')
export const closeApp = () => invoke<null>('close_app')

// ---- windows ---------------------------------------------------------------
export const showMainWindow = () => invoke<null>('show_main_window')
export const showWindow = (label: string) => invoke<null>('show_window', { label })
export const hideWindow = (label: string) => invoke<null>('hide_window', { label })
export const focusWindow = (label: string) => invoke<null>('focus_window', { label })
export const setWindowFocusable = (label: string, focusable: boolean) =>
  invoke<null>('set_window_focusable', { label, focusable })
export const setEnabledWindow = (label: string, enabled: boolean) =>
  invoke<null>('set_enabled_window', { label, enabled })
export const createWindow = (args: { label: string; url: string; title?: string; visible: boolean; focusable: boolean }) =>
  invoke<null>('create_window', { ...args })
export const restorePrimaryWindow = () => invoke<string>('restore_primary_window')
export const setWindowSizeAndZoom = (label: string, ratio: number) =>
  invoke<null>('set_window_size_and_zoom', { label, ratio })
export const reopenWindowByLabel = (label: string) => invoke<null>('reopen_window_by_label', { label })

export interface UpdateMetadata {
  rid: number
  currentVersion: string
  version: string
  date?: string | null
  body?: string | null
  rawJson: unknown
}
export const checkUpdate = (timeout?: number) =>
  invoke<UpdateMetadata | null>('check_update', timeout === undefined ? {} : { timeout })

// ---- host information --------------------------------------------------------
export const readFileText = (path: string) => invoke<string>('read_file_text', { path })
export const readFile = (path: string) => invoke<number[]>('read_file', { path })
export const fileExists = (path: string) => orFallback(() => invoke<boolean>('file_exists', { path }), false)
/** Rejects on failure: the login treats a failing operating-system check as fatal. */
export const getSystemInfo = () => invoke<string[]>('get_system_info')
export const isMacos = async () => (await getSystemInfo())[0] === 'macos'
export const getCpuSerial = () => orFallback(() => invoke<string>('get_cpu_serial'), 'NA')
export const getDiskSerial = () => orFallback(() => invoke<string>('get_disk_serial'), 'NA')
export const getSystemDiskSerial = () => orFallback(() => invoke<string>('get_system_disk_serial'), 'NA')
export const getSystemInfoDisk = () => orFallback(() => invoke<string>('get_system_info_disk'), 'NA')
export const getMacDeviceSerial = () => orFallback(() => invoke<string>('get_mac_device_serial'), 'NA')
export const getLocalIp = (target: string) => orFallback(() => invoke<string>('get_local_ip', { target }), 'NA')
export const getMacAddress = (ip: string) => orFallback(() => invoke<string>('get_mac_address', { ip }), 'NA')
/** Rejects on failure: the login cannot go on without the program digest. */
export const getExeMd5 = () => invoke<string>('get_exe_md5')
export const getRunningProcessNames = () => orFallback(() => invoke<string[]>('get_running_process_names'), [])
/** The computer's host name from the OS plug-in; empty when unknown. */
export const getHostName = () =>
  orFallback(async () => (await invoke<string | null>('plugin:os|hostname')) ?? '', '')

// ---- key-value store ---------------------------------------------------------
/** The stored value, or null when it is missing or cannot be read. */
export const dbGet = <T = unknown>(key: string) => orFallback(() => invoke<T | null>('db_get', { key }), null)
/** A stored list, or [] when it is missing, not a list or cannot be read. */
export const dbGetList = async <T = unknown>(key: string): Promise<T[]> => {
  const value = await dbGet<unknown>(key)
  return Array.isArray(value) ? (value as T[]) : []
}
/** Writes a value; rejects with the store's error text. */
export const dbSetStrict = (key: string, value: unknown) => invoke<null>('db_set', { key, value })
/** Writes a value; a failure is ignored (false). */
export const dbSet = (key: string, value: unknown) =>
  orFallback(async () => {
    await dbSetStrict(key, value)
    return true
  }, false)
export const dbDelete = (key: string) =>
  orFallback(async () => {
    await invoke('db_delete', { key })
    return true
  }, false)
export const dbClear = () =>
  orFallback(async () => {
    await invoke('db_clear')
    return true
  }, false)

// ---- trade cache -------------------------------------------------------------
export interface TradeKey {
  security: string
  account: string
  tradeDate: string
}
export type TradeSection = 'orders' | 'deals' | 'logs'

export interface TradeRecord {
  security: string
  account: string
  trade_date: string
  id: string
  data: unknown
  created_at: number
  updated_at: number
}
/**
 * A page in rows: one flat list of records, each k, its id, then the values of
 * keys[k]'s members, or -1, its id and its data when that is not an object.
 */
export interface TradeRowsPage {
  keys: string[][]
  rows: unknown[]
  total: number
  page: number
  page_size: number
  /** The kept order the page was cut from: pages under one number fit together; 0 when none was kept. */
  order?: number
}
export interface TradeSequence {
  security: string
  account: string
  trade_date: string
  cluster: number
  order_seq: number
  deal_seq: number
}
export interface TradeQueryArgs extends TradeKey {
  section: TradeSection
  page?: number
  pageSize?: number
  keyword?: string | null
  channel?: unknown
  status?: unknown[] | null
  businessType?: unknown[] | null
  options?: unknown
  sortField?: string | null
  sortDirection?: 'asc' | 'desc'
}

export const tradeGetDates = (security: string, account: string) =>
  invoke<string[]>('trade_get_dates', { security, account })
// Counters are kept per centre: two centres may share one cache key.
export const tradeGetSequence = (key: TradeKey, cluster: number) =>
  invoke<TradeSequence>('trade_get_sequence', { ...key, cluster })
export const tradeUpdateSequence = (key: TradeKey, cluster: number, orderSeq: number, dealSeq: number) =>
  invoke<null>('trade_update_sequence', { ...key, cluster, orderSeq, dealSeq })
export const tradeFindRecord = (key: TradeKey, section: TradeSection, id: string) =>
  invoke<TradeRecord | null>('trade_find_record', { ...key, section, id })
// Rows carry a long list at a fifth of the text of whole records.
export const tradeQueryRows = (args: TradeQueryArgs) => invoke<TradeRowsPage>('trade_query_records', { ...args, rows: true })
export const tradeMergeRecords = (key: TradeKey, section: TradeSection, records: [string, unknown][]) =>
  invoke<number>('trade_merge_records', { ...key, section, records })
export const tradeUpsertRecords = (key: TradeKey, section: TradeSection, records: [string, unknown][]) =>
  invoke<number>('trade_upsert_records', { ...key, section, records })
export const tradeDeleteRecords = (key: TradeKey, section: TradeSection, ids: string[]) =>
  invoke<number>('trade_delete_records', { ...key, section, ids })
export const tradeCleanupExpired = (maxDays: number) => invoke<number>('trade_cleanup_expired', { maxDays })
export const tradeClearCache = () => invoke<number>('trade_clear_cache')

// ---- trading-server link -----------------------------------------------------
export const wsConnect = (url: string, cluster: number) => invoke<number>('ws_connect', { url, cluster })
export const wsRequest = <T = unknown>(cmd: string, data: unknown, cluster: number) =>
  invoke<T>('ws_request', { cmd, data, cluster })
export const wsDisconnect = (cluster: number) => invoke<null>('ws_disconnect', { cluster })
export const wsDisconnectAll = () => invoke<null>('ws_disconnect_all')
export const wsIsConnected = (cluster: number) => invoke<boolean>('ws_is_connected', { cluster })
export const wsGetPendingRequestsCount = (cluster: number) =>
  invoke<number>('ws_get_pending_requests_count', { cluster })
export const wsSetCipherKey = (keyBytes: number[], cluster: number) =>
  invoke<null>('ws_set_cipher_key', { keyBytes, cluster })
export const wsClearCipherKey = (cluster: number) => invoke<null>('ws_clear_cipher_key', { cluster })
/** `session` is passed as given: a missing one gets the command's own argument error. */
export const wsSetSession = (session: unknown, cluster: number) =>
  invoke<null>('ws_set_session', { session, cluster })
export const wsClearSession = (cluster: number) => invoke<null>('ws_clear_session', { cluster })
/** The link's events for this window go to a feed its push worker pulls; answers the feed's token. */
export const pushFeedOpen = (events: string[]) => invoke<string>('push_feed_open', { events })
/**
 * Closes the feed; what it still held from `taken` on goes out as events
 * again. False for a feed no longer open.
 */
export const pushFeedClose = (token: string, taken?: number) =>
  invoke<boolean>('push_feed_close', taken === undefined ? { token } : { token, taken })
export const wsGenerateRandom = () => invoke<string>('ws_generate_random')
export const fetchSecurities = (url: string) => invoke<unknown>('fetch_securities', { url })
