import { ServiceKey, useServiceSettings } from '../../src/app/useServiceSettings'
import { createStatusClock } from '../../src/lib/status'

// Mount options that give a composable under test the page's service
// settings, with the service at `base`. Import it after mocking the bridge.
export function withService(base = 'http://127.0.0.1:1203') {
  const service = useServiceSettings({ statusClock: createStatusClock(), drawerClock: createStatusClock() })
  service.base.value = base
  return { global: { provide: { [ServiceKey as symbol]: service } } }
}
