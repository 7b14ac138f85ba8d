// End-to-end tests of the voice cloning tab in the real window against the
// stand-in speech service: a picked file is prepared (FFmpeg, recognition,
// window), saved as a voice, and the new voice is selected afterwards; with
// the test sound server, the sources, the meter and recordings.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { closeProgramWithStandin, standinPageSkip as skip, waitFor } from './harness.mjs';
import { openServedPage, pageOf as sharedPageOf, waitForText } from './page.mjs';

// The private sound server of scripts/with-test-env.sh: "feed" is what the
// default microphone ("testmic") hears.
const noSound = !process.env.TAVRO_TEST_PULSE || !process.env.PULSE_SERVER
  ? 'no test sound server (scripts/with-test-env.sh)'
  : !fs.existsSync('/usr/bin/pacat') ? 'pacat is not installed'
  : false;

// Plays a WAV file into a sink until it ends or stop() is called; with
// `loop` it starts again at its end until stop(), so that however slowly the
// test goes, the sound lasts.
function play(file, { sink = 'feed', loop = false } = {}) {
  let child;
  let stopped = false;
  const ended = new Promise((resolve) => {
    const start = () => {
      child = spawn('pacat', ['--playback', `--device=${sink}`, '--latency-msec=20', '--file-format=wav', file],
        { stdio: 'ignore' });
      child.on('exit', (code) => (loop && !stopped ? start() : resolve(code)));
    };
    start();
  });
  return { ended, stop: () => { stopped = true; child.kill('SIGKILL'); return ended; } };
}

// The shared page helpers, plus the drawer's message line.
function clonePage(program) {
  const page = sharedPageOf(program);
  const driver = program.driver;
  return Object.assign(page, {
    message: () => page.text('.drawer-body .message-line'),
    waitMessage: (match, timeout = 60000) => waitForText(page.message, match, { timeout, what: 'message' }),
    // Every text the message line shows from now on.
    watchMessages: () => driver.execute(`
      const seen = window.__messages = [];
      const line = document.querySelector('.drawer-body .message-line');
      new MutationObserver(() => seen.push(line.textContent.trim()))
        .observe(line, { subtree: true, childList: true, characterData: true });`),
    messages: () => driver.execute('return window.__messages;'),
  });
}

// The program beside a fresh stand-in, start-up done (it reads the saved
// address and loads the stand-in's voices), with the cloning tab open, and a
// folder for media.
function openCloneTab() {
  return openServedPage({
    ready: async ({ folder, program }) => {
      const media = path.join(folder.root, 'media');
      fs.mkdirSync(media);
      const page = clonePage(program);
      await page.click('设置');
      await page.click('复刻音色', '.drawer-nav');
      return { page, media };
    },
  });
}

// English speech from the stand-in's own synthesis: the stand-in recognises
// English only.
async function englishSpeech(service, file,
  text = 'hello world. this is a simple test of the speech recognition.') {
  const form = new FormData();
  form.append('text', text);
  form.append('voice_id', 'lumo-kelvanore');
  form.append('speed', '1');
  const answer = await fetch(`${service.base}/tts`, { method: 'POST', body: form });
  assert.equal(answer.status, 200);
  fs.writeFileSync(file, Buffer.from(await answer.arrayBuffer()));
}

// A video whose sound is a sine tone: it holds no words, so its preparation
// ends without a usable sentence.
function toneVideo(video) {
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
    'testsrc=duration=3:size=160x120:rate=10', '-f', 'lavfi', '-i', 'sine=duration=3', '-c:v', 'mpeg4', '-c:a', 'aac',
    '-shortest', video]);
}

describe('voice cloning tab', { skip, timeout: 300000 }, () => {
  let folder, program, page, service, media;

  before(async () => {
    ({ folder, service, program, page, media } = await openCloneTab());
  });
  after(() => closeProgramWithStandin({ folder, service, program }));

  test('a picked video shows the video wait text', async () => {
    const video = path.join(media, 'clip.mp4');
    toneVideo(video);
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

  test('a file that fails to prepare after one that prepared leaves nothing to save', async () => {
    await page.click('复刻音色', '.drawer-nav');
    const speech = path.join(media, 'first_take.wav');
    await englishSpeech(service, speech);
    await page.invoke('shell:test_queue_dialog_answer', { answer: speech });
    await page.click('选择音视频');
    await page.waitMessage(/^已从音频分离\/截取前 30s 识别；/);
    assert.ok((await page.value('.clone-prompt')).trim().length > 0, 'the reference text is filled');
    assert.equal(await page.buttonState('保存音色'), 'enabled');

    const video = path.join(media, 'tone.mp4');
    toneVideo(video);
    await page.invoke('shell:test_queue_dialog_answer', { answer: video });
    await page.click('选择音视频');
    await page.waitMessage(/^准备参考音频失败：/);
    // what the tab shows is the tone video, which has no clip and no text
    assert.equal(await page.value('.clone-source-path'), video);
    assert.equal(await page.value('.clone-prompt'), '');
    assert.equal(await page.buttonState('试听截取音频'), 'disabled');
    assert.equal(await page.buttonState('保存音色'), 'disabled');
  });
  // A file FFmpeg cannot read as audio: the line says so plainly, FFmpeg's
  // own text is on hover and in the log, and the voice id follows the next file.
  test('an unreadable file is named plainly, and the voice id follows the next file', async () => {
    await page.click('复刻音色', '.drawer-nav');
    await page.setValue('.clone-voice-id', '');
    const broken = path.join(media, 'broken_take.wav');
    fs.writeFileSync(broken, 'this is not audio at all');
    await page.invoke('shell:test_queue_dialog_answer', { answer: broken });
    await page.click('选择音视频');
    await page.waitMessage('准备参考音频失败：无法把「broken_take.wav」读作音频，文件可能已损坏或不是音视频文件');
    const hover = await page.run('return document.querySelector(".drawer-body .message-line").title;');
    assert.match(hover, /^【ffmpeg 截取】前 30s 失败（ffmpeg=.+）：ffmpeg 分离音频失败：.+/);
    const log = fs.readFileSync(path.join(folder.appDir, 'data', 'logs', 'tavro_tts.log'), 'utf8');
    assert.ok(log.includes('准备参考音频失败 batch=复刻 第 1/1 项「broken_take.wav」: 【ffmpeg 截取】前 30s 失败'), log.slice(-2000));
    assert.equal(await page.value('.clone-voice-id'), 'broken_take');
    await page.screenshot('clone_unreadable');

    const speech = path.join(media, 'second_take.wav');
    await englishSpeech(service, speech);
    await page.invoke('shell:test_queue_dialog_answer', { answer: speech });
    await page.click('选择音视频');
    await page.waitMessage(/^已从音频分离\/截取前 30s 识别；/);
    assert.equal(await page.value('.clone-voice-id'), 'second_take');
  });
});

describe('voice cloning tab with the sound server', { skip: skip || noSound, timeout: 300000 }, () => {
  let folder, program, page, service, media;

  before(async () => {
    ({ folder, service, program, page, media } = await openCloneTab());
  });
  after(() => closeProgramWithStandin({ folder, service, program }));

  test('the sources are inputs and outputs, never an application; the meter shows the tone', async () => {
    const tone = path.join(media, 'tone.wav');
    execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
      'aevalsrc=0.5*sin(2*PI*1000*t):s=48000:d=5', '-ac', '2', tone]);
    const player = play(tone, { loop: true });
    try {
      // an application plays: the recorder lists it, the select does not
      const devices = await waitFor(async () => {
        const answer = await page.invoke('list_clone_devices');
        return answer.ok && answer.value.some((d) => d.kind === 'app') && answer.value;
      }, { what: 'a playing application in the device list' });
      await page.click('刷新设备');
      await waitFor(async () => (await page.run('return document.querySelectorAll(".clone-source option").length;')) > 1,
        { what: 'the sources' });
      const labels = await page.run('return [...document.querySelectorAll(".clone-source option")].map((o) => o.textContent.trim());');
      assert.equal(labels[0], '系统默认');
      assert.ok(labels.slice(1).every((l) => /^(输入|输出)\|/.test(l)), labels.join());
      assert.ok(labels.includes('输入|TestMic'), labels.join());
      assert.ok(labels.includes('输出|TestSpeaker'), labels.join());
      const kept = devices.filter((d) => d.kind !== 'app').length;
      assert.equal(labels.length - 1, kept);

      // 系统默认 is the default input, which hears the tone
      await waitFor(() => page.run('return document.querySelector(".clone-mic-spectrum.monitoring.has-sound") !== null;'),
        { what: 'the meter to show sound' }).catch(async (e) => {
        const status = await page.invoke('clone_recorder_status');
        const meter = await page.run('return document.querySelector(".clone-mic-spectrum").className;');
        throw new Error(`${e.message}: ${JSON.stringify(status)} ${meter} ${JSON.stringify(devices)} ${await page.message()}`);
      });
      assert.equal(await page.run('return document.querySelector(".clone-mic-spectrum").title;'), '已检测到声音');
      // the level of one moment dips when the player stutters on a loaded machine: the tone's level shows within the wait
      const litCells = () => page.run('return document.querySelectorAll(".clone-mic-spectrum .meter-cell.on").length;');
      await waitFor(async () => (await litCells()) > 12, { what: 'more than 12 lit cells for the tone' })
        .catch(async (e) => { throw new Error(`${e.message}: ${await litCells()} lit`); });
      await page.screenshot('clone_meter');
    } finally {
      await player.stop();
    }
    await waitFor(() => page.run('return document.querySelector(".clone-mic-spectrum.has-sound") === null;'),
      { what: 'the meter to fall silent' });
    assert.equal(await page.run('return document.querySelector(".clone-mic-spectrum").title;'), '等待声音');
  });

  test('a recording under 2 s is refused and monitoring goes on', async () => {
    await page.click('开始录音');
    await page.waitMessage(/^录音中（输入\|TestMic，WAV）… 建议录 8–20 秒清晰单句，最长 30 秒$/);
    // its label counts the seconds, so it is clicked by its place
    assert.equal(await page.run('const b = document.querySelector(".clone-record"); if (b.disabled) return "disabled"; b.click(); return "ok";'), 'ok');
    await page.waitMessage('录音太短，请至少录 2 秒');
    assert.equal(await page.run('return document.querySelector(".drawer-body .message-line").className;'), 'message-line message-info');
    await waitFor(() => page.run('return document.querySelector(".clone-mic-spectrum.monitoring") !== null;'),
      { what: 'monitoring again' });
    // the short file does not stay behind
    const recordings = path.join(folder.appDir, 'data', 'tts_output', 'clone_recordings');
    assert.deepEqual(fs.existsSync(recordings) ? fs.readdirSync(recordings) : [], []);
  });

  test('a recording of speech is prepared, named after its file and saved as a voice', async () => {
    const speech = path.join(media, 'speech.wav');
    await englishSpeech(service, speech);
    await page.click('开始录音');
    await page.waitMessage(/^录音中（输入\|TestMic，WAV）/);
    const player = play(speech);
    await player.ended;
    // a moment of silence after the speech, then stop (at least 3 s in all)
    await waitFor(async () => /^停止录音 ([3-9]|\d\d)s$/.test(await page.text('.clone-record') ?? ''),
      { what: 'three recorded seconds' });
    await page.screenshot('clone_recording');
    // its label counts the seconds, so it is clicked by its place
    assert.equal(await page.run('const b = document.querySelector(".clone-record"); if (b.disabled) return "disabled"; b.click(); return "ok";'), 'ok');
    await page.waitMessage(/^已从音频分离\/截取前 30s 识别；参考文本对应 \d+–\d+ms$/, 120000);
    const voiceId = await page.value('.clone-voice-id');
    assert.match(voiceId, /^rec_\d+$/);
    assert.ok((await page.value('.clone-prompt')).trim().length > 0, 'the reference text is filled');
    await page.screenshot('clone_recorded');

    await page.click('保存音色');
    await page.waitMessage(new RegExp(`^保存成功：${voiceId}（\\d+s）$`));
    assert.equal(await page.text('.drawer-tab.active'), '管理音色');
    assert.equal(await page.value('.settings-panel select'), voiceId);
    // leaving the tab stopped the monitor
    assert.equal(await page.run('return document.querySelector(".clone-mic-spectrum.monitoring") === null;'), true);
  });
});
