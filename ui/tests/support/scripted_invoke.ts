// The bridge's invoke for page tests: every call is recorded with its
// arguments, and each command answers from the test's script (null when the
// script has no answer for it).

export type Answers = Record<string, (args: any) => unknown>

export interface ScriptedInvoke {
  readonly calls: { cmd: string; args: any }[]
  answers: Answers
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>
  reset(): void
}

export function scriptedInvoke(): ScriptedInvoke {
  const script: ScriptedInvoke = {
    calls: [],
    answers: {},
    async invoke(cmd, args = {}) {
      script.calls.push({ cmd, args })
      const answer = script.answers[cmd]
      if (!answer) return null
      return await answer(args)
    },
    reset() {
      script.calls.length = 0
      script.answers = {}
    },
  }
  return script
}

// The bridge module with its invoke answered by `script`, for
// vi.mock('../src/bridge', (importOriginal) => bridgeWithScript(importOriginal, script)):
// events still go through the real listen and __tavroEmit.
export async function bridgeWithScript(importOriginal: () => Promise<unknown>, script: ScriptedInvoke) {
  const real = (await importOriginal()) as typeof import('../../src/bridge')
  return { ...real, invoke: script.invoke }
}
