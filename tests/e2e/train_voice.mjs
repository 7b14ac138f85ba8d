// Trains a voice on the stand-in speech service the way the clone tab's
// upload does: an id, a reference text and a short reference WAV.
import { silentWav } from './wav.mjs';

export async function trainVoice(base, id) {
  const form = new FormData();
  form.append('voice_id', id);
  form.append('ref_text', '参考文本');
  form.append('ref_audio', new Blob([silentWav()], { type: 'audio/wav' }), 'ref.wav');
  const res = await fetch(`${base}/voices`, { method: 'POST', body: form });
  if (res.status !== 200) throw new Error(`training ${id}: ${res.status} ${await res.text()}`);
}
