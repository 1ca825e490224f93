// The inputs both algorithm screens give the import: the same fixed columns
// and row check; default and example rows differ only in the frozen position
// (on in the algorithm-enhancement screen).
import {
  FIXED_COLUMNS,
  algoRowCheck,
  defaultImportRow,
  exampleImportRows,
  type FixedColumn,
  type ImportRow,
  type RowCheck,
} from '../../trading/importRows'

export interface AlgoImportInputs {
  fixedColumns: readonly FixedColumn[]
  defaultRowData: ImportRow
  exampleData: ImportRow[]
  validateRow: RowCheck
}

export function algoImportInputs(frozenPosition: boolean): AlgoImportInputs {
  return {
    fixedColumns: FIXED_COLUMNS,
    defaultRowData: defaultImportRow(frozenPosition),
    exampleData: exampleImportRows(frozenPosition),
    validateRow: algoRowCheck,
  }
}
