// End-to-end tests of the voice cloning tab in the real window against the
// stand-in speech service: a picked file is prepared (FFmpeg, recognition,
// window), saved as a voice, and the new voice is selected afterwards.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  appBinary, haveDisplay, makeProgramFolder, openProgram, outputDir, standinBinary, startStandin, waitFor,
} from './harness.mjs';
import { clickButton, setFieldValue } from './page_actions.mjs';
import { INVOKE_SCRIPT } from './webdriver.mjs';

const skip = !appBinary ? 'TAVRO_APP_BINARY is not set'
  : !haveDisplay ? 'no display'
  : !standinBinary || !fs.existsSync(standinBinary) ? 'the stand-in speech service is not built'
  : false;

// What a person sees and does in the cloning tab.
function clonePage(program) {
  const driver = program.driver;
  const page = {
    run: (script, args = []) => driver.execute(script, args),
    invoke: (cmd, args = {}) => driver.executeAsync(INVOKE_SCRIPT, [cmd, args]),
    text: (selector) => driver.execute(
      'const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null;', [selector]),
    value: (selector) => driver.execute('return document.querySelector(arguments[0]).value;', [selector]),
    message: () => page.text('.drawer-body .message-line'),
    click: (label, scope = 'body') => clickButton(driver, label, scope),
    setValue: (selector, value) => setFieldValue(driver, selector, value),
    waitMessage: (match, timeout = 60000) => waitFor(async () => {
      const m = await page.message();
      return (typeof match === 'string' ? m === match : match.test(m ?? '')) && m;
    }, { timeout, what: `message ${match}` }).catch(async (e) => {
      throw new Error(`${e.message}; message is ${JSON.stringify(await page.message())}`);
    }),
    // Every text the message line shows from now on.
    watchMessages: () => driver.execute(`
      const seen = window.__messages = [];
      const line = document.querySelector('.drawer-body .message-line');
      new MutationObserver(() => seen.push(line.textContent.trim()))
        .observe(line, { subtree: true, childList: true, characterData: true });`),
    messages: () => driver.execute('return window.__messages;'),
    screenshot: async (name) => {
      fs.mkdirSync(outputDir, { recursive: true });
      const file = path.join(outputDir, `page_${name}.png`);
      fs.writeFileSync(file, Buffer.from(await driver.screenshot(), 'base64'));
      return file;
    },
  };
  return page;
}

// English speech from the stand-in's own synthesis: the stand-in recognises
// English only.
async function englishSpeech(service, file) {
  const form = new FormData();
  form.append('text', 'hello world. this is a simple test of the speech recognition.');
  form.append('voice_id', 'lumo-kelvanore');
  form.append('speed', '1');
  const answer = await fetch(`${service.base}/tts`, { method: 'POST', body: form });
  assert.equal(answer.status, 200);
  fs.writeFileSync(file, Buffer.from(await answer.arrayBuffer()));
}

describe('voice cloning tab', { skip, timeout: 300000 }, () => {
  let folder, program, page, service, media;

  before(async () => {
    folder = makeProgramFolder();
    service = await startStandin(folder);
    program = await openProgram(folder);
    page = clonePage(program);
    media = path.join(folder.root, 'media');
    fs.mkdirSync(media);
    assert.deepEqual(await page.invoke('save_service_base', { base: service.base }), { ok: true, value: service.base });
    await program.driver.navigate('tavro://app/index.html');
    await waitFor(() => page.run('return Boolean(window.__tavro);'), { what: 'the page bridge' });
    await page.click('设置');
    await page.click('复刻音色', '.drawer-nav');
  });
  after(async () => {
    await program?.close();
    await service?.stop();
    folder?.remove();
  });

  test('a picked video shows the video wait text', async () => {
    const video = path.join(media, 'clip.mp4');
    execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
      'testsrc=duration=3:size=160x120:rate=10', '-f', 'lavfi', '-i', 'sine=duration=3', '-c:v', 'mpeg4', '-c:a', 'aac',
      '-shortest', video]);
    await page.watchMessages();
    await page.invoke('shell:test_queue_dialog_answer', { answer: video });
    await page.click('选择音视频');
    // a sine tone holds no words: the preparation ends without a usable sentence
    await page.waitMessage(/^准备参考音频失败：【ASR 结果】未识别到可用完整句/);
    const seen = await page.messages();
    assert.ok(seen.includes(`正在从视频分离音频并识别（ffmpeg → ASR ${service.base}/asr）...`), seen.join('\n'));
    assert.equal(await page.value('.clone-voice-id'), 'clip');
    assert.equal(await page.value('.clone-source-path'), video);
    await page.setValue('.clone-voice-id', '');
  });

  test('a picked recording is prepared and saved as a new voice, selected afterwards', async () => {
    const speech = path.join(media, 'english_take.wav');
    await englishSpeech(service, speech);
    await page.invoke('shell:test_queue_dialog_answer', { answer: speech });
    await page.click('选择音视频');
    await page.waitMessage(/^已从音频分离\/截取前 30s 识别；参考文本对应 \d+–\d+ms$/);
    assert.equal(await page.value('.clone-voice-id'), 'english_take');
    const prompt = await page.value('.clone-prompt');
    assert.ok(prompt.trim().length > 0, 'the reference text is filled');
    assert.match(await page.value('.clone-source-path'), /english_take\.wav$/);
    const shot = await page.screenshot('clone_prepared');
    assert.ok(fs.statSync(shot).size > 0);

    await page.click('保存音色');
    await page.waitMessage(/^保存成功：english_take（\d+s）$/);
    assert.equal(await page.text('.drawer-tab.active'), '管理音色');
    // the four fields are emptied, and the new voice is the dubbing voice
    assert.equal(await page.value('.clone-voice-id'), '');
    assert.equal(await page.value('.clone-prompt'), '');
    assert.equal(await page.value('.settings-panel select'), 'english_take');
    const voices = await (await fetch(`${service.base}/voices`)).json();
    assert.ok(voices.voices.some((v) => v.voice_id === 'english_take'), JSON.stringify(voices));
  });
});
