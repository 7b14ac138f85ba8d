import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import OcrCropDialog from '../src/components/OcrCropDialog.vue'
import type { OcrFileItem } from '../src/lib/ocr'

// The crop dialog's picture is on screen (decoded) a moment before its load
// event runs; a drag made in that moment is the user's selection all the same.
const row: OcrFileItem = {
  path: '/m/a.png',
  folder: '/m',
  fileName: 'a.png',
  status: 'pending',
  progress: 0,
  message: '',
  mdPath: '/m/a.md',
  docxPath: '/m/a.docx',
  crop: { x: 0, y: 0, width: 10, height: 10 },
}

// A decoded 400×200 picture shown at 200×100 (happy-dom decodes nothing).
function decoded(img: HTMLImageElement): void {
  Object.defineProperty(img, 'complete', { value: true })
  Object.defineProperty(img, 'naturalWidth', { value: 400 })
  Object.defineProperty(img, 'naturalHeight', { value: 200 })
  img.getBoundingClientRect = () => ({ left: 0, top: 0, width: 200, height: 100 }) as DOMRect
}

describe('crop dialog drag', () => {
  it.each([
    ['before the load event', false],
    ['after the load event', true],
  ])('a drag %s is saved in picture pixels', async (_when, loadFirst) => {
    const dialog = mount(OcrCropDialog, { props: { row }, attachTo: document.body })
    try {
      const img = dialog.get('.crop-image').element as HTMLImageElement
      decoded(img)
      if (loadFirst) {
        await dialog.get('.crop-image').trigger('load')
        await new Promise((resolve) => setTimeout(resolve))
      }
      await dialog.get('.crop-stage').trigger('mousedown', { clientX: 20, clientY: 10 })
      await dialog.get('.crop-backdrop').trigger('mousemove', { clientX: 70, clientY: 60 })
      await dialog.get('.crop-backdrop').trigger('mouseup', { clientX: 70, clientY: 60 })
      // the load event after the drag leaves the drawn selection (not the stored region)
      if (!loadFirst) await dialog.get('.crop-image').trigger('load')
      await new Promise((resolve) => setTimeout(resolve))
      await dialog.findAll('button').find((b) => b.text() === '保存选区')!.trigger('click')
      expect(dialog.emitted('save')).toEqual([['/m/a.png', { x: 40, y: 20, width: 100, height: 100 }]])
    } finally {
      dialog.unmount()
    }
  })
})
