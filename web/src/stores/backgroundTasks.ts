// Store "backgroundTasks": exports and downloads run one at a time behind the
// "main" window, listed with their progress until they end.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { ElMessage } from 'element-plus'
import { notify } from '../core/notices'
import { errorText } from '../core/bridge'

export interface BackgroundTask {
  task: () => Promise<unknown>
  name: string
  type: string
  progress: number
}

export type BackgroundTaskInput = Pick<BackgroundTask, 'task' | 'name' | 'type'>

/** The notices the queue shows; tests put their own in. */
export interface TaskNotices {
  warning(text: string): void
  success(content: string, title: string): void
  failure(content: string, title: string): void
}

const NOTICE_MS = 3000

const elementNotices: TaskNotices = {
  warning: (text) => void ElMessage.warning(text),
  success: (content, title) => void notify({ type: 'success', title, message: content, duration: NOTICE_MS }),
  failure: (content, title) => void notify({ type: 'error', title, message: content, duration: NOTICE_MS }),
}

export const taskNotices: TaskNotices = { ...elementNotices }

export function setTaskNotices(notices: Partial<TaskNotices>): void {
  Object.assign(taskNotices, notices)
}

export function resetTaskNotices(): void {
  Object.assign(taskNotices, elementNotices)
}

// The export routines answer {error} instead of throwing; such an answer is a
// failed task, not a successful one.
function failureOf(outcome: unknown): string | null {
  if (typeof outcome === 'object' && outcome !== null && 'error' in outcome) {
    const error = (outcome as { error: unknown }).error
    if (error !== undefined && error !== null && error !== false) return errorText(error)
  }
  return null
}

export const useBackgroundTasksStore = defineStore('backgroundTasks', () => {
  const tasks = ref<BackgroundTask[]>([])
  const length = computed(() => tasks.value.length)
  let running = false

  async function runQueue(): Promise<void> {
    if (running) return
    running = true
    try {
      for (let entry = tasks.value[0]; entry; entry = tasks.value[0]) {
        let failure: string | null
        try {
          failure = failureOf(await entry.task())
        } catch (error) {
          failure = errorText(error)
        }
        const at = tasks.value.indexOf(entry)
        if (at >= 0) tasks.value.splice(at, 1)
        if (failure === null) {
          taskNotices.success(entry.name, entry.type + '成功')
        } else {
          console.error(`[background task] ${entry.name} failed:`, failure)
          taskNotices.failure(entry.name, entry.type + '失败')
        }
      }
    } finally {
      running = false
    }
  }

  /** Queues a task unless one of the same name is waiting or running. */
  function add(task: () => Promise<unknown>, name: string, type: string): void {
    if (tasks.value.some((t) => t.name === name)) {
      taskNotices.warning(name + type + '已经在后台中执行，请勿重复操作。')
      return
    }
    tasks.value.push({ task, name, type, progress: 0 })
    void runQueue()
  }

  function addBatch(list: BackgroundTaskInput[]): void {
    for (const item of list) add(item.task, item.name, item.type)
  }

  function updateProgress(name: string, percent: number): void {
    const entry = tasks.value.find((t) => t.name === name)
    if (entry) entry.progress = percent
  }

  return { tasks, length, add, addBatch, updateProgress }
})
