// Notices open below the window's title bar: its own minimise, maximise and
// close buttons stay in reach while one shows.
import { ElNotification, type NotificationOptions } from 'element-plus'

export const TITLE_BAR_HEIGHT = 30

/** The kit's message boxes ("ElMessage") keep the same distance from the title bar. */
export const MESSAGE_OFFSET = TITLE_BAR_HEIGHT + 16

export function notify(options: Partial<NotificationOptions>) {
  return ElNotification({ offset: TITLE_BAR_HEIGHT, ...options })
}
