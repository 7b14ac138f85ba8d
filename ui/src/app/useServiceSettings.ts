import { computed, getCurrentInstance, inject, ref, type InjectionKey } from 'vue'
import { errorText } from '../bridge'
import { call } from '../commands'
import { clampConcurrency, DEFAULT_SERVICE_BASE, deriveEndpoints, normalizeBaseUrl } from '../lib/settings'
import { createStatus, type StatusClock } from '../lib/status'

interface ServiceSettingsContext {
  // The page's summary: a failed concurrency save is told there.
  statusClock: StatusClock
  // The drawer's lines: the address save writes its own.
  drawerClock: StatusClock
}

// The speech service's address, the endpoints built from it, and how many
// queued runs the service takes at once; read from the program at start-up
// and saved there when changed.
export function useServiceSettings(ctx: ServiceSettingsContext) {
  const status = createStatus(ctx.statusClock)
  const drawerStatus = createStatus(ctx.drawerClock)
  const base = ref(DEFAULT_SERVICE_BASE)
  const saving = ref(false)
  const concurrency = ref(5)
  const endpoints = computed(() => deriveEndpoints(base.value))

  async function load(): Promise<void> {
    try {
      const d = await call<{ serviceBase?: string; ttsEndpoint?: string; asyncConcurrency?: number | null }>(
        'get_defaults',
      )
      if (d?.serviceBase && d.serviceBase.trim()) base.value = normalizeBaseUrl(d.serviceBase)
      else if (d?.ttsEndpoint && d.ttsEndpoint.trim()) base.value = normalizeBaseUrl(d.ttsEndpoint)
      if (d?.asyncConcurrency != null) concurrency.value = clampConcurrency(d.asyncConcurrency)
    } catch {
      // The initial values stay.
    }
  }

  async function saveBase(): Promise<void> {
    if (saving.value) return
    saving.value = true
    drawerStatus.set('正在保存服务地址...')
    base.value = normalizeBaseUrl(base.value)
    try {
      const saved = await call<string>('save_service_base', { base: base.value })
      drawerStatus.set(`服务地址已保存：${saved}`)
    } catch (e) {
      drawerStatus.set(`保存失败：${errorText(e)}`)
    } finally {
      saving.value = false
    }
  }

  async function saveConcurrency(): Promise<void> {
    const n = clampConcurrency(concurrency.value)
    concurrency.value = n
    try {
      const stored = await call<number>('save_async_concurrency', { concurrency: n })
      concurrency.value = clampConcurrency(stored)
    } catch (e) {
      status.set(`保存并发数失败：${errorText(e)}`)
    }
  }

  return {
    status: status.line,
    drawerLine: drawerStatus.line,
    base,
    saving,
    concurrency,
    endpoints,
    load,
    saveBase,
    saveConcurrency,
  }
}

export type ServiceSettings = ReturnType<typeof useServiceSettings>

export const ServiceKey: InjectionKey<ServiceSettings> = Symbol('service settings')

// The page's root provides the settings to the whole app rather than to its
// descendants only (what provide() does): its own composables read them too.
export function provideServiceSettings(service: ServiceSettings): void {
  const instance = getCurrentInstance()
  if (!instance) throw new Error('provideServiceSettings() is called outside a setup')
  instance.appContext.app.provide(ServiceKey, service)
}

// The settings, for a composable or component of the page.
export function injectServiceSettings(): ServiceSettings {
  const service = inject(ServiceKey, null)
  if (!service) throw new Error('the service settings are not provided')
  return service
}
