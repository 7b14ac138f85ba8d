import { mount } from '@vue/test-utils'
import { defineComponent, h } from 'vue'
import { ServiceKey, useServiceSettings } from '../../src/app/useServiceSettings'
import { createStatusClock } from '../../src/lib/status'

// Runs a composable in the setup of a bare component, as the page's root
// runs it, with the page's service settings provided (the service at
// `base`). Import this module after mocking the bridge.
export function mountComposable<T>(use: () => T, base = 'http://127.0.0.1:1203') {
  const service = useServiceSettings({ statusClock: createStatusClock(), drawerClock: createStatusClock() })
  service.base.value = base
  let result!: T
  const Host = defineComponent({
    setup() {
      result = use()
      return () => h('div')
    },
  })
  const wrapper = mount(Host, { global: { provide: { [ServiceKey as symbol]: service } } })
  return { wrapper, result }
}
