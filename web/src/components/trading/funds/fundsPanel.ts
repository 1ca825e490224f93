// What the funds panel shows and exports per cluster.
import type { ExportColumn } from '../../../core/fileExport'
import { clusterName } from '../../../core/protocol'
import type { FundItem } from '../../../stores/fund'
import { formatThousands } from '../../../trading/format'

export const EXPORT_NAME = '资产信息'
export const EXPORT_TYPE = '导出'
export const REFRESH_GUARD_MS = 1000
/** At most this window width the market value is left out of the section headers. */
export const NARROW_WINDOW_PX = 1400

/** The clusters with a funds record, in key order. */
export function sectionKeys(clusterFunds: Record<string, unknown>): string[] {
  return Object.keys(clusterFunds).sort((a, b) => {
    const na = Number(a)
    const nb = Number(b)
    return Number.isNaN(na) || Number.isNaN(nb) ? a.localeCompare(b) : na - nb
  })
}

/** A header figure: thousands separators and the currency. */
export function headerAmount(value: unknown): string {
  return `${formatThousands(value)} 元 `
}

/** A detail value: numbers with thousands separators, anything else as it is. */
export function detailValue(value: unknown): string {
  if (value === null || value === undefined) return ''
  return typeof value === 'number' || typeof value === 'string' ? formatThousands(value, '') : String(value)
}

/** One row per cluster: its name under "中心", then one column per fund label. */
export function exportTable(
  clusters: string[],
  lists: Record<string, FundItem[] | undefined>,
): { data: Record<string, unknown>[]; fields: ExportColumn[] } {
  const fields: ExportColumn[] = [{ field: 'center', headerName: '中心' }]
  const data = clusters.map((cluster) => {
    const row: Record<string, unknown> = { center: clusterName(cluster) }
    for (const item of lists[cluster] ?? []) {
      if (!fields.some((f) => f.field === item.id)) fields.push({ field: item.id, headerName: item.label })
      row[item.id] = item.value
    }
    return row
  })
  return { data, fields }
}
