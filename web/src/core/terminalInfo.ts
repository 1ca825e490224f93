// The terminal information that every cluster login sends as `devInfo`.
import { APP_VERSION } from './buildSettings'
import {
  getCpuSerial,
  getDiskSerial,
  getHostName,
  getLocalIp,
  getMacAddress,
  getMacDeviceSerial,
  getSystemDiskSerial,
  getSystemInfoDisk,
  isMacos,
} from './native'

export interface DevInfo {
  hd: string
  pcn: string
  pi: string
  cpuSn: string
  macAddr: string
  localIp: string
  vol: string
  termType: 'PC'
  clientVersion: string
  macosSno?: string
}

function orNA(value: unknown): string {
  return typeof value === 'string' && value !== '' ? value : 'NA'
}

/** Queries run one after another; `siteAddress` is the site's ip:port. */
export async function buildDevInfo(siteAddress: string): Promise<DevInfo> {
  const hd = orNA(await getDiskSerial())
  const host = await getHostName()
  const pcn = host.length > 20 ? host.slice(-20) : host
  const pi = orNA(await getSystemInfoDisk())
  const cpuSn = orNA(await getCpuSerial())
  const localIp = orNA(await getLocalIp(siteAddress))
  const macAddr = localIp === 'NA' ? 'NA' : orNA(await getMacAddress(localIp))
  const vol = orNA(await getSystemDiskSerial())
  const macos = await isMacos()
  const info: DevInfo = {
    hd,
    pcn,
    pi,
    cpuSn,
    macAddr,
    localIp,
    vol,
    termType: 'PC',
    clientVersion: `MBRT;${APP_VERSION}`,
  }
  if (macos) info.macosSno = orNA(await getMacDeviceSerial())
  return info
}
