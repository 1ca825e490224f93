import { defineStore } from 'pinia'

export interface UserInfo {
  username?: string
  clusters?: number[]
}

export const useUserStore = defineStore('user', {
  state: () => ({ userInfo: {} as UserInfo }),
  actions: {
    setUserInfo(info: UserInfo) {
      this.userInfo = info
    },
  },
})
