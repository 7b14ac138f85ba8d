import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { bridgeWithScript, scriptedInvoke } from './support/scripted_invoke'

const bridge = scriptedInvoke()

vi.mock('../src/bridge', (importOriginal) => bridgeWithScript(importOriginal, bridge))

const { ServiceKey, useServiceSettings } = await import('../src/app/useServiceSettings')
const { createStatusClock } = await import('../src/lib/status')
const ServiceTab = (await import('../src/components/ServiceTab.vue')).default

const settings = () => useServiceSettings({ statusClock: createStatusClock(), drawerClock: createStatusClock() })

afterEach(() => bridge.reset())

describe('the service settings', () => {
  it.each<[string, unknown, string, number]>([
    ['the stored address, cut to its base', { serviceBase: ' http://h:1/v1/tts/ ', asyncConcurrency: 3 }, 'http://h:1', 3],
    ['an older stored TTS endpoint', { serviceBase: ' ', ttsEndpoint: 'http://h:2/tts' }, 'http://h:2', 5],
    ['a concurrency out of range', { asyncConcurrency: 11 }, 'http://127.0.0.1:1203', 10],
    ['no answer', null, 'http://127.0.0.1:1203', 5],
  ])('start-up reads %s', async (_, defaults, base, concurrency) => {
    bridge.answers.get_defaults = () => defaults
    const service = settings()
    await service.load()
    expect([service.base.value, service.concurrency.value]).toEqual([base, concurrency])
    expect(service.endpoints.value.voicesEndpoint).toBe(`${base}/voices`)
  })

  it('a failed start-up read keeps the initial values', async () => {
    bridge.answers.get_defaults = () => Promise.reject('no program')
    const service = settings()
    await service.load()
    expect([service.base.value, service.concurrency.value]).toEqual(['http://127.0.0.1:1203', 5])
  })

  it('the concurrency is clamped before it is sent, and a failed save is told on the summary', async () => {
    bridge.answers.save_async_concurrency = () => Promise.reject('disk full')
    const service = settings()
    service.concurrency.value = 0
    await service.saveConcurrency()
    expect(bridge.calls).toEqual([{ cmd: 'save_async_concurrency', args: { concurrency: 1 } }])
    expect(service.concurrency.value).toBe(1)
    expect(service.status.value.text).toBe('保存并发数失败：disk full')
  })

  it('the address tab saves the typed address as a base, once while a save runs', async () => {
    let answer: (saved: string) => void = () => {}
    bridge.answers.save_service_base = (args) => new Promise((resolve) => (answer = () => resolve(args.base)))
    const service = settings()
    const tab = mount(ServiceTab, { global: { provide: { [ServiceKey as symbol]: service } } })
    await tab.find('input').setValue(' http://h:3/asr/ ')
    await tab.find('form').trigger('submit')
    await tab.find('form').trigger('submit')
    expect(service.drawerLine.value.text).toBe('正在保存服务地址...')
    expect(tab.find('button').text()).toBe('保存中...')
    answer('')
    await flushPromises()
    expect(bridge.calls).toEqual([{ cmd: 'save_service_base', args: { base: 'http://h:3' } }])
    expect(service.drawerLine.value.text).toBe('服务地址已保存：http://h:3')
    expect(service.endpoints.value.asrEndpoint).toBe('http://h:3/asr')
    tab.unmount()
  })
})
