// The choices of a cancel-and-replace: the price the new order takes and how
// far it floats. The list header and the cancel flows share them.

/** Price-taking types of cancel-and-replace (`supplePrice`). */
export const SUPPLE_PRICE_OPTIONS: readonly { value: number; label: string }[] = [
  { value: 20, label: '涨停价' },
  { value: 30, label: '卖五价' },
  { value: 40, label: '卖四价' },
  { value: 50, label: '卖三价' },
  { value: 60, label: '卖二价' },
  { value: 70, label: '卖一价' },
  { value: 80, label: '最新价' },
  { value: 90, label: '买一价' },
  { value: 100, label: '买二价' },
  { value: 110, label: '买三价' },
  { value: 120, label: '买四价' },
  { value: 130, label: '买五价' },
  { value: 140, label: '跌停价' },
]

/** Price floats (`priceFloat`): factors for the percentages, tick counts otherwise. */
export const PRICE_FLOAT_OPTIONS: readonly { value: number; label: string }[] = [
  { value: 1.03, label: '上浮3%' },
  { value: 1.01, label: '上浮1%' },
  { value: 50, label: '上浮50单位' },
  { value: 10, label: '上浮10单位' },
  { value: 5, label: '上浮5单位' },
  { value: 4, label: '上浮4单位' },
  { value: 3, label: '上浮3单位' },
  { value: 2, label: '上浮2单位' },
  { value: 1, label: '上浮1单位' },
  { value: 0, label: '不浮动' },
  { value: -1, label: '下浮1单位' },
  { value: -2, label: '下浮2单位' },
  { value: -3, label: '下浮3单位' },
  { value: -4, label: '下浮4单位' },
  { value: -5, label: '下浮5单位' },
  { value: -10, label: '下浮10单位' },
  { value: -50, label: '下浮50单位' },
  { value: 0.99, label: '下浮1%' },
  { value: 0.97, label: '下浮3%' },
]
