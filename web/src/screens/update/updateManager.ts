// The page's update manager, one per window: wraps the native update check
// and the updater's download and install, keeps the download state and
// reports progress with a speed.
import { checkUpdate, type UpdateMetadata } from '../../core/native'
import { restartApp, updaterDownload, updaterInstall, type DownloadEvent } from '../common/framework'

export interface UpdateBackend {
  check(timeout: number): Promise<UpdateMetadata | null>
  download(rid: number, onEvent: (event: DownloadEvent) => void): Promise<void>
  install(rid: number): Promise<void>
  restart(): Promise<void>
}

export interface DownloadProgress {
  type: 'started' | 'progress' | 'finished'
  contentLength: number
  downloaded: number
  percent: number
  speed: string
}

export interface UpdateCallbacks {
  onDownloadProgress?: (progress: DownloadProgress) => void
  onDownloadComplete?: () => void
  onDownloadError?: (error: unknown) => void
  onInstallComplete?: () => void
  onInstallError?: (error: unknown) => void
}

export type CheckAnswer = { available: false } | { available: true; rawJson: unknown }

export const NO_UPDATE = '没有可用的更新'
export const ALREADY_DOWNLOADING = '正在下载中，请勿重复操作'
export const NOT_DOWNLOADED = '更新尚未下载完成，请先下载'
export const ALREADY_INSTALLING = '正在安装中，请勿重复操作'
export const RESTART_DELAY_MS = 1000
const UNITS = ['B', 'KB', 'MB', 'GB', 'TB']

function unitOf(bytes: number): number {
  if (bytes < 1) return 0
  return Math.min(UNITS.length - 1, Math.floor(Math.log(bytes) / Math.log(1024)))
}

/** "1.5KB": the value in the largest unit that keeps it at least 1, two decimals at most, no blank. */
export function formatBytes(bytes: number | null | undefined): string {
  if (!bytes) return '0 B'
  const unit = unitOf(bytes)
  return `${parseFloat((bytes / 1024 ** unit).toFixed(2))}${UNITS[unit]}`
}

/** "1.5 KB": the sizes of the update dialog, with a blank before the unit. */
export function formatSize(bytes: number | null | undefined): string {
  if (!bytes) return '0 B'
  const unit = Math.min(unitOf(bytes), 3)
  return `${parseFloat((bytes / 1024 ** unit).toFixed(2))} ${UNITS[unit]}`
}

function versionOf(update: UpdateMetadata | null): unknown {
  const raw = update?.rawJson as { version?: unknown } | null | undefined
  return raw && typeof raw === 'object' ? raw.version : undefined
}

export const nativeUpdateBackend: UpdateBackend = {
  check: (timeout) => checkUpdate(timeout),
  download: updaterDownload,
  install: updaterInstall,
  restart: restartApp,
}

export class UpdateManager {
  update: UpdateMetadata | null = null
  downloadCompleted = false
  downloading = false
  installing = false
  lastProgressTime = 0
  lastDownloaded = 0
  speed: number | string = '0 KB/s'
  private callbacks: UpdateCallbacks = {}

  constructor(
    private readonly backend: UpdateBackend = nativeUpdateBackend,
    private readonly now: () => number = Date.now,
    private readonly later: (run: () => void, ms: number) => void = (run, ms) => void setTimeout(run, ms),
  ) {}

  setCallbacks(callbacks: UpdateCallbacks): void {
    this.callbacks = { ...callbacks }
  }

  async checkForUpdate(timeout = 3000): Promise<CheckAnswer> {
    const found = await this.backend.check(timeout)
    if (!found) return { available: false }
    const keptVersion = versionOf(this.update)
    const foundVersion = versionOf(found)
    if (this.update && this.downloadCompleted && keptVersion === foundVersion) {
      // The package of this version is already here: keep its handle.
      return { available: true, rawJson: this.update.rawJson }
    }
    if (this.update && keptVersion !== foundVersion) {
      this.downloadCompleted = false
      this.downloading = false
    }
    this.update = found
    return { available: true, rawJson: found.rawJson }
  }

  async downloadUpdate(): Promise<{ alreadyDownloaded: true } | { success: true; downloaded: true }> {
    const update = this.update
    if (!update) throw NO_UPDATE
    if (this.downloading) throw ALREADY_DOWNLOADING
    if (this.downloadCompleted) return { alreadyDownloaded: true }
    this.downloading = true
    this.downloadCompleted = false
    let total = 0
    let received = 0
    this.lastProgressTime = this.now()
    this.lastDownloaded = 0
    const report = (progress: DownloadProgress) => this.callbacks.onDownloadProgress?.(progress)
    const finish = () => {
      if (this.downloadCompleted) return
      this.downloadCompleted = true
      report({ type: 'finished', contentLength: total || received, downloaded: received, percent: 100, speed: '下载完成' })
      this.callbacks.onDownloadComplete?.()
    }
    try {
      await this.backend.download(update.rid, (event) => {
        if (event.event === 'Started') {
          total = Number(event.data?.contentLength) || 0
          report({ type: 'started', contentLength: total, downloaded: 0, percent: 0, speed: '0 KB/s' })
        } else if (event.event === 'Progress') {
          received += Number(event.data?.chunkLength) || 0
          const percent = total > 0 ? Math.floor((received / total) * 100) : 0
          this.measureSpeed(received)
          report({ type: 'progress', contentLength: total, downloaded: received, percent, speed: this.speedText() })
        } else if (event.event === 'Finished') {
          finish()
        }
      })
      // The download answered: it is complete even if its last message was lost.
      finish()
      return { success: true, downloaded: true }
    } catch (error) {
      this.downloadCompleted = false
      this.callbacks.onDownloadError?.(error)
      throw error
    } finally {
      this.downloading = false
    }
  }

  async installUpdate(): Promise<{ success: true }> {
    const update = this.update
    if (!update) throw NO_UPDATE
    if (!this.downloadCompleted) throw NOT_DOWNLOADED
    if (this.installing) throw ALREADY_INSTALLING
    this.installing = true
    try {
      await this.backend.install(update.rid)
      this.callbacks.onInstallComplete?.()
      this.later(() => void this.backend.restart().catch(() => {}), RESTART_DELAY_MS)
      return { success: true }
    } catch (error) {
      this.callbacks.onInstallError?.(error)
      throw error
    } finally {
      this.installing = false
    }
  }

  cancelUpdate(): void {
    this.update = null
    this.downloadCompleted = false
    this.downloading = false
    this.installing = false
    this.lastProgressTime = 0
    this.lastDownloaded = 0
  }

  private measureSpeed(received: number): void {
    const now = this.now()
    const seconds = (now - this.lastProgressTime) / 1000
    // With no time passed the bytes count towards the next interval.
    if (seconds <= 0) return
    this.speed = (received - this.lastDownloaded) / seconds
    this.lastDownloaded = received
    this.lastProgressTime = now
  }

  private speedText(): string {
    return typeof this.speed === 'number' ? `${formatBytes(this.speed)}/s` : this.speed
  }
}
