// A page of the fake native cache as trade_query_records answers a call that
// asks for rows: each list of member names once, each record its values, in
// one flat list.
export function answerPage(
  args: Record<string, unknown>,
  records: { id: string; data: unknown }[],
  total: number,
  page: unknown,
  pageSize: unknown,
): unknown {
  if (!args.rows) return { records, total, page, page_size: pageSize }
  const keys: string[][] = []
  const shapeOf = new Map<string, number>()
  const rows = records.flatMap(({ id, data }) => {
    if (!data || typeof data !== 'object' || Array.isArray(data)) return [-1, id, structuredClone(data)]
    const names = Object.keys(data)
    const name = JSON.stringify(names)
    let shape = shapeOf.get(name)
    if (shape === undefined) {
      shape = keys.length
      keys.push(names)
      shapeOf.set(name, shape)
    }
    return [shape, id, ...names.map((n) => structuredClone((data as Record<string, unknown>)[n]))]
  })
  return { keys, rows, total, page, page_size: pageSize }
}
