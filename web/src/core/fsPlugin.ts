// The file-system plug-in calls the page log writers need, kept together so
// that their argument shapes live in one place. Paths are relative to the
// application data directory.
import { invoke } from './bridge'

// The plug-in's number for the application data directory.
const APP_DATA_DIR = 14

export interface DirEntry {
  name: string
  isDirectory: boolean
  isFile?: boolean
  isSymlink?: boolean
}

export async function appendTextFile(path: string, data: string): Promise<void> {
  await invoke('plugin:fs|write_text_file', {
    path,
    data,
    options: { append: true, create: true, baseDir: APP_DATA_DIR },
  })
}

export async function makeDirAll(path: string): Promise<void> {
  await invoke('plugin:fs|mkdir', { path, options: { recursive: true, baseDir: APP_DATA_DIR } })
}

export async function readDir(path: string): Promise<DirEntry[]> {
  const entries = await invoke<unknown>('plugin:fs|read_dir', { path, options: { baseDir: APP_DATA_DIR } })
  return Array.isArray(entries) ? (entries as DirEntry[]) : []
}

export async function removePath(path: string, recursive = false): Promise<void> {
  await invoke('plugin:fs|remove', { path, options: { recursive, baseDir: APP_DATA_DIR } })
}

export async function pathExists(path: string): Promise<boolean> {
  return (await invoke<boolean>('plugin:fs|exists', { path, options: { baseDir: APP_DATA_DIR } })) === true
}
