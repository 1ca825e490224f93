// The position, order and deal lists that the trading screens reuse, and the
// query screens of the account menu.
export { default as PositionList } from './PositionList.vue'
export { default as OrderList } from './OrderList.vue'
export { default as DealList } from './DealList.vue'
export { default as PositionQuery } from './PositionQuery.vue'
export { default as EntrustQuery } from './EntrustQuery.vue'
export { default as DealQuery } from './DealQuery.vue'
export * from './formFill'
export * from './positionColumns'
export * from './queryScreens'
export * from './recordList'
export { useScreenShown } from './useScreenShown'
