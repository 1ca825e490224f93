// The page's own log files under "log/<yyyymmdd>" (local date) of the
// application data directory. Writers never wait for the disk and never fail
// towards their caller: logging must not break what it records.
import { appendTextFile, makeDirAll, readDir, removePath } from './fsPlugin'

const LOG_ROOT = 'log'
const DAY_MS = 86_400_000
export const LOG_RETENTION_DAYS = 7

// Fields that must never reach a log line: the account password and the
// text of the account's key file.
const SECRET_FIELDS = ['password', 'pubKey']

function two(n: number): string {
  return String(n).padStart(2, '0')
}

export function dayDirName(now: Date = new Date()): string {
  return `${now.getFullYear()}${two(now.getMonth() + 1)}${two(now.getDate())}`
}

export function clockText(now: Date = new Date()): string {
  return `${two(now.getHours())}:${two(now.getMinutes())}:${two(now.getSeconds())}`
}

function heartbeatTime(now: Date): string {
  return `${dayDirName(now)} ${clockText(now)}.${String(now.getMilliseconds()).padStart(3, '0')}`
}

function dayDirPath(now: Date): string {
  return `${LOG_ROOT}/${dayDirName(now)}`
}

/** Whole days between a "yyyymmdd" directory name and today, both at local midnight. */
export function dayDirAge(name: string, now: Date = new Date()): number | null {
  if (!/^\d{8}$/.test(name)) return null
  const date = new Date(Number(name.slice(0, 4)), Number(name.slice(4, 6)) - 1, Number(name.slice(6, 8)))
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate())
  return Math.trunc((today.getTime() - date.getTime()) / DAY_MS)
}

async function removeExpiredDirs(now: Date, retentionDays: number): Promise<void> {
  let entries
  try {
    entries = await readDir(LOG_ROOT)
  } catch {
    return // no log directory yet
  }
  for (const entry of entries) {
    if (!entry.isDirectory) continue
    const age = dayDirAge(entry.name, now)
    if (age === null || age < retentionDays) continue
    try {
      await removePath(`${LOG_ROOT}/${entry.name}`, true)
    } catch {
      // another window may have removed it first
    }
  }
}

async function appendLine(file: string, line: string, now: Date, retentionDays: number): Promise<void> {
  try {
    await removeExpiredDirs(now, retentionDays)
    const dir = dayDirPath(now)
    await makeDirAll(dir)
    await appendTextFile(`${dir}/${file}`, line + '\n')
  } catch {
    // a full disk or missing rights must not surface
  }
}

// Writes run one after another so that lines of one window keep their order.
let chain: Promise<void> = Promise.resolve()

function write(file: string, line: string, now: Date, retentionDays = LOG_RETENTION_DAYS): Promise<void> {
  chain = chain.then(() => appendLine(file, line, now, retentionDays))
  return chain
}

/** Resolves once every write started so far has finished (for tests and shutdown). */
export function logWritesSettled(): Promise<void> {
  return chain
}

function jsonText(value: unknown): string {
  try {
    return JSON.stringify(value) ?? '{}'
  } catch {
    return '{}'
  }
}

/** A copy of request data without the fields that must not be logged. */
export function redactRequestData(data: unknown): unknown {
  if (!data || typeof data !== 'object' || Array.isArray(data)) return data
  const record = data as Record<string, unknown>
  if (!SECRET_FIELDS.some((field) => record[field] !== undefined && record[field] !== '')) return data
  const copy = { ...record }
  for (const field of SECRET_FIELDS) {
    if (copy[field] !== undefined && copy[field] !== '') delete copy[field]
  }
  return copy
}

export interface RequestLogRecord {
  cmd: string
  data?: unknown
  cluster?: number | null
}

export function formatRequestLine(record: RequestLogRecord, now: Date): string {
  const data = record.data === undefined || record.data === null ? {} : redactRequestData(record.data)
  return `[${clockText(now)}] ${record.cmd || 'UNKNOWN'} | Data: ${jsonText(data)}`
}

export function logRequest(record: RequestLogRecord, now: Date = new Date()): Promise<void> {
  return write('request.log', formatRequestLine(record, now), now)
}

export interface StartupLogRecord {
  stage?: string
  message?: string
  data?: unknown
}

export function formatStartupLine(record: StartupLogRecord, now: Date): string {
  const message = record.message || (record.data === undefined ? '{}' : jsonText(record.data))
  return `[${clockText(now)}] [${record.stage || 'STARTUP'}] ${message}`
}

export function logStartup(record: StartupLogRecord, now: Date = new Date()): Promise<void> {
  return write('startup.log', formatStartupLine(record, now), now)
}

export function formatDisconnectLine(reason: string | null | undefined, now: Date): string {
  return `[${clockText(now)}] WebSocket断开 | 原因: ${reason ?? '客户端主动断开'}`
}

export function logDisconnect(record: { reason?: string | null }, now: Date = new Date()): Promise<void> {
  return write('websocket.log', formatDisconnectLine(record.reason, now), now)
}

/** "session.log": a failure of a session step (a push flush, a reset step) that the user was told of. */
export function logSessionFailure(text: string, now: Date = new Date()): Promise<void> {
  return write('session.log', `[${clockText(now)}] ${text}`, now)
}

export function formatHeartbeatLine(record: { cluster: number; kind: string }, now: Date): string {
  // Member order is part of the file format.
  return JSON.stringify({ type: 'heartbeat', cluster: record.cluster, kind: record.kind, time: heartbeatTime(now) })
}

export function logHeartbeat(record: { cluster: number; kind: string }, now: Date = new Date()): Promise<void> {
  return write('heartbeat.json', formatHeartbeatLine(record, now), now)
}

/** Deletes today's "heartbeat.json"; done at the start of every login. */
export function deleteTodayHeartbeat(now: Date = new Date()): Promise<void> {
  chain = chain.then(async () => {
    try {
      await removePath(`${dayDirPath(now)}/heartbeat.json`)
    } catch {
      // nothing to delete
    }
  })
  return chain
}
