import { flushPromises } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { bridgeWithScript, scriptedInvoke } from './support/scripted_invoke'

const bridge = scriptedInvoke()

vi.mock('../src/bridge', (importOriginal) => bridgeWithScript(importOriginal, bridge))

const { useVoiceDesign } = await import('../src/app/useVoiceDesign')
const { createStatusClock } = await import('../src/lib/status')
const { mountComposable } = await import('./support/composable_host')

type Draft = { localId: string; voiceId: string; text: string; audioPath: string }
const draft = (id: string): Draft => ({ localId: id, voiceId: `v-${id}`, text: '台词', audioPath: `/d/${id}.wav` })

// Each read of the drafts waits until the test answers it, so answers can
// come in any order.
function heldDraftReads() {
  const pending: ((drafts: Draft[]) => void)[] = []
  bridge.answers.load_design_drafts = () => new Promise<Draft[]>((resolve) => pending.push(resolve))
  return (index: number, drafts: Draft[]) => pending[index](drafts)
}

function setup() {
  const { wrapper, result: design } = mountComposable(() =>
    useVoiceDesign({ drawerClock: createStatusClock(), playAudio: () => undefined, loadVoiceList: async () => {}, choices: [] }),
  )
  const ids = () => design.designDrafts.value.map((d) => d.localId)
  return { wrapper, design, ids }
}

afterEach(() => bridge.reset())

describe('the design drafts list', () => {
  it('keeps the latest read when an earlier one answers last', async () => {
    const answer = heldDraftReads()
    const t = setup()
    const first = t.design.loadDesignDrafts()
    const second = t.design.loadDesignDrafts()
    answer(1, [draft('new'), draft('old')])
    await second
    answer(0, [draft('old')])
    await first
    expect(t.ids()).toEqual(['new', 'old'])
    t.wrapper.unmount()
  })

  it('a read that started before a draft was removed does not bring it back', async () => {
    const answer = heldDraftReads()
    const t = setup()
    const load = t.design.loadDesignDrafts()
    answer(0, [draft('a'), draft('b')])
    await load
    const reread = t.design.loadDesignDrafts()
    await t.design.removeDesignDraft('a')
    answer(1, [draft('a'), draft('b')])
    await reread
    await flushPromises()
    expect(t.ids()).toEqual(['b'])
    expect(bridge.calls.find((c) => c.cmd === 'save_design_drafts')?.args.drafts.map((d: Draft) => d.localId)).toEqual(['b'])
    t.wrapper.unmount()
  })
})
