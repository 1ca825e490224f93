// happy-dom lays nothing out, so every element is 0 px high and a grid that
// draws only the rows in view would draw none. This gives the grids' row
// viewports the height a list has in the window; the returned function undoes it.
export function giveGridViewportsHeight(px = 600): () => void {
  const described = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'offsetHeight')!
  Object.defineProperty(HTMLElement.prototype, 'offsetHeight', {
    ...described,
    get(this: HTMLElement) {
      return this.classList.contains('ag-grid-viewport') ? px : (described.get!.call(this) as number)
    },
  })
  return () => Object.defineProperty(HTMLElement.prototype, 'offsetHeight', described)
}
