import { mount } from '@vue/test-utils'
import { defineComponent, h, ref } from 'vue'

// useDubbing in a bare host component, with voice "v" selected. Imported
// when first called, so that the calling test file's vi.mock of the bridge
// is in place by then.
export async function mountDubbing(asyncConcurrency: number) {
  const { useDubbing } = await import('../../src/app/useDubbing')
  const { createStatusClock } = await import('../../src/lib/status')
  let dubbing!: ReturnType<typeof useDubbing>
  const Host = defineComponent({
    setup() {
      dubbing = useDubbing({
        statusClock: createStatusClock(),
        selectedVoiceId: ref('v'),
        ttsEndpoint: ref(''),
        asyncConcurrency: ref(asyncConcurrency),
      })
      return () => h('div')
    },
  })
  const wrapper = mount(Host)
  return { wrapper, dubbing, line: () => dubbing.status.value.text }
}
