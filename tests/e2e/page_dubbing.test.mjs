// End-to-end tests of the page in the real window: start-up texts, the
// service address and themes kept across restarts, and the dubbing workspace
// against the stand-in speech service (queued and direct runs, pause, force
// stop, restore and resume, failures, imports, missing FFmpeg).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { isDeepStrictEqual } from 'node:util';
import { after, before, describe, test } from 'node:test';
import {
  closeProgramWithStandin, findProgramPid, openProgram, openProgramWithStandin, standinPageSkip as skip, waitFor,
} from './harness.mjs';
import { KEYS, openServedPage, pageOf } from './page.mjs';

const FIXTURES = fileURLToPath(new URL('../fixtures/e2e/', import.meta.url));

// Sentences long enough to stay apart (the splitter merges pieces of 14
// characters or fewer into their neighbours).
const sentence = (n) => `这是用于端到端测试的第${n}句话，内容稍长一些。`;
const sentences = (count) => Array.from({ length: count }, (_, i) => sentence(i + 1)).join('');
const THREE = ['今天天气晴朗，我们一起去公园散步吧。', '湖边的柳树随风摇摆，景色非常美丽！', '你愿意和我一起去看看那片花海吗？'];

const CLEAR_QUESTION = '将删除全部批次的任务和音频（每句音频及合并文件），无法恢复；复刻录音和设计草稿保留。确定清除？';

// The four count boxes as they read: 任务, 待生成, 完成, 失败.
const countBoxes = (page) => page.run(
  'return [...document.querySelectorAll(".counts .count-value")].map((e) => Number(e.textContent));');

const FFMPEG_MISSING = '未找到 FFmpeg，无法合并音频。请到 设置 → 版本检测 → FFmpeg 组件 一键下载';

// The calls the page made since the program started, once its start-up
// has restored (or not found) the latest batch: the names in order, and each
// entry's position in the log ("call" and "answer" steps).
async function startupLog(page) {
  const log = await waitFor(async () => {
    const entries = (await page.invoke('shell:test_command_log')).value;
    return entries.some((e) => e.command === 'list_latest_batch' && e.step === 'answer') && entries;
  }, { what: 'the start-up calls' });
  const at = (command, step) => log.findIndex((e) => e.command === command && e.step === step);
  return { calls: log.filter((e) => e.step === 'call').map((e) => e.command), at };
}

// The start-up order: the stored theme goes to the window, the defaults are
// read, and only after their answer the voice list is asked for; the latest
// batch only once the voice list has answered (successfully or not).
async function assertStartupOrder(page) {
  const { calls, at } = await startupLog(page);
  assert.deepEqual(calls, [
    'shell:set_window_theme', 'shell:app_version', 'shell:update_check', 'get_defaults', 'get_preview_text',
    'load_voices', 'list_latest_batch',
  ]);
  assert.ok(at('get_defaults', 'answer') < at('load_voices', 'call'), 'load_voices waited for the defaults');
  assert.ok(at('load_voices', 'answer') < at('list_latest_batch', 'call'), 'the restore waited for the voice list');
}

async function split(page, text, voiceId = 'standin-plain') {
  await page.setValue('.settings-panel select', voiceId);
  await page.setValue('textarea.tts-text', text);
  await page.click('拆分');
}

describe('page shell: texts, service address, themes', { skip, timeout: 240000 }, () => {
  let folder, program, page, service;
  const restart = async () => {
    await program.close();
    program = await openProgram(folder);
    page = pageOf(program);
  };

  before(async () => {
    ({ folder, service, program } = await openProgramWithStandin());
    page = pageOf(program);
  });
  after(() => closeProgramWithStandin({ folder, service, program }));

  // (no service address saved yet: the voice list usually fails to load)
  test('start-up order after a fresh start', async () => {
    await assertStartupOrder(page);
  });

  test('boot texts, module switch and the drawer header', async () => {
    assert.equal(await page.text('.brand-title'), 'Tavro_TTS');
    assert.equal(await page.text('.brand-subtitle'), '文本配音 · 按句拆分 · 批量合成 · 合并 WAV');
    await page.screenshot('boot');
    await page.click('ASR');
    assert.equal(await page.text('.brand-title'), 'Tavro_ASR');
    assert.equal(await page.text('.brand-subtitle'), '音视频转字幕 · 批量识别 · SRT/TXT 输出');
    await page.click('OCR');
    assert.equal(await page.text('.brand-subtitle'), '图片文字识别 · 批量扫描 · MD/Word 输出');
    await page.click('TTS');
    await page.click('设置');
    assert.equal(await page.text('.brand-title'), '设置');
    assert.equal(await page.text('.brand-subtitle'), '管理音色 · 复刻 · 描述音色 · 服务地址 · 外观 · 版本检测');
    assert.equal(await page.text('.drawer-tab.active'), '管理音色');
    assert.equal(await page.buttonState('TTS'), 'missing');
  });

  test('the service address is saved normalised and kept after a restart', async () => {
    await page.click('服务地址', '.drawer-nav');
    await page.setValue('.service-form input', ` ${service.base}/v1/tts/voices/ `);
    await page.click('保存', '.service-form');
    await waitFor(async () => (await page.text('.message-line')) === `服务地址已保存：${service.base}`,
      { what: 'the saved message' });
    assert.equal(await page.run('return document.querySelector(".service-form input").value;'), service.base);
    assert.deepEqual(await page.run('return document.querySelector(".message-line").className;'), 'message-line message-info');
    await page.screenshot('service');

    await restart();
    await page.waitStatus('已加载 3 个音色');
    await assertStartupOrder(page);
    await page.click('设置');
    await page.click('服务地址', '.drawer-nav');
    assert.equal(await page.run('return document.querySelector(".service-form input").value;'), service.base);
    const names = await page.run(
      'return [...document.querySelectorAll(".settings-panel select")[0].options].map((o) => o.textContent);');
    assert.equal(names.length, 3);
    assert.ok(names.includes('标准合成音'), names.join());
  });

  test('themes are stored, restored and mirrored to the window', async () => {
    const theme = () => page.run('return [document.documentElement.getAttribute("data-theme"), localStorage.getItem("app-theme")];');
    // What the window paints at the next start before the page draws.
    const windowLook = (want) => waitFor(() => {
      try {
        const file = path.join(folder.root, 'xdg-data', 'com.tavro.tts', 'window_look.json');
        return isDeepStrictEqual(JSON.parse(fs.readFileSync(file, 'utf8')), want);
      } catch {
        return false;
      }
    }, { what: `window look ${JSON.stringify(want)}` });
    await page.click('切换主题');
    assert.equal(await page.run('return document.querySelector("[aria-label=切换主题]").getAttribute("aria-expanded");'), 'true');
    await page.screenshot('theme_menu');
    await page.click('鎏金雅白', '.theme-menu');
    assert.deepEqual(await theme(), ['ivory', 'ivory']);
    await windowLook({ theme: 'light', background: '#f4f1e9' });
    assert.equal(await page.run('return document.querySelector(".theme-menu") === null;'), true);

    await restart();
    assert.deepEqual(await theme(), ['ivory', 'ivory']);
    await page.click('设置');
    await page.click('外观', '.drawer-nav');
    await page.screenshot('appearance_ivory');
    await page.run(`[...document.querySelectorAll('.theme-card')]
      .find((c) => c.querySelector('.theme-card-label').textContent === '玄铁夜蓝').click();`);
    assert.deepEqual(await theme(), [null, 'slate']);
    await windowLook({ theme: 'dark', background: '#0f1319' });

    // A key in other letter case, or no key at all, starts in slate and is written back.
    for (const [stored, want] of [['jade', ['jade', 'jade']], ['Ocean', [null, 'slate']], ['foo', [null, 'slate']]]) {
      await page.run('localStorage.setItem("app-theme", arguments[0]);', [stored]);
      await restart();
      await waitFor(async () => JSON.stringify(await theme()) === JSON.stringify(want), { what: `theme ${stored}` });
    }
  });
});

describe('dubbing workspace', { skip, timeout: 600000 }, () => {
  let folder, program, page, service;

  before(async () => {
    ({ folder, service, program, page } = await openServedPage({
      standinArgs: ['--task-delay-ms', '300', '--tts-delay-ms', '400', '--fail-marker', '失败标记'],
    }));
  });
  after(() => closeProgramWithStandin({ folder, service, program }));

  for (const mode of ['async', 'sync']) {
    test(`main path, ${mode === 'async' ? 'queued' : 'direct'} mode`, async () => {
      await page.setValue('.settings-panel select', 'standin-plain');
      await page.run(`[...document.querySelectorAll('.settings-panel select')].find((s) => [...s.options].some((o) => o.value === 'sync')).value = arguments[0];
        [...document.querySelectorAll('.settings-panel select')].find((s) => [...s.options].some((o) => o.value === 'sync')).dispatchEvent(new Event('change'));`, [mode]);
      await page.watchTable();

      // A longer text first: its rows show up while the batch is still being made.
      await split(page, sentences(60));
      await page.waitStatus('已创建 60 个任务（按句末标点拆分）');
      // each row was sent on its own, before the batch was done
      assert.deepEqual((await page.seen()).splitSteps,
        ['start 0', ...Array.from({ length: 60 }, (_, i) => `task ${i + 1}`), 'done 60']);

      await split(page, THREE.join(''));
      await page.waitStatus('已创建 3 个任务（按句末标点拆分）');
      assert.deepEqual((await page.rows()).map((r) => [r.seq, r.text, r.status]),
        THREE.map((text, i) => [String(i + 1), text, '待生成']));

      await page.click('生成');
      await page.waitStatus('全部完成并已合并：成功 3，失败 0', 60000);
      assert.equal(await page.text('.summary-percent'), '100.0%');
      const badges = (await page.seen()).badges;
      for (const word of mode === 'async' ? ['排队中', '执行中', '已完成'] : ['执行中', '已完成'])
        assert.ok(badges.includes(word), `${word} in ${badges}`);
      assert.deepEqual((await page.rows()).map((r) => [r.status, r.percent]), Array(3).fill(['已完成', '100%']));
      assert.equal(await page.text('.merged-title'), '完整音频已合并');
      await page.screenshot(`done_${mode}`);

      const dest = path.join(folder.root, 'saved', `merged_${mode}.wav`);
      await page.invoke('shell:test_queue_dialog_answer', { answer: dest });
      await page.click('下载', '.merged-bar');
      await page.waitStatus(`已保存：${dest}`);
      assert.equal(fs.readFileSync(dest).subarray(0, 4).toString('latin1'), 'RIFF');

      // "打开目录" asks the file manager to show the merged file; once the
      // file is gone the page says why nothing opened.
      const merged = await page.text('.merged-path');
      const launches = async () => (await page.invoke('shell:test_launcher_log')).value;
      const before = (await launches()).length;
      await page.click('打开目录', '.merged-bar');
      const asked = await waitFor(async () => {
        const log = await launches();
        return log.length > before && log.slice(before);
      }, { what: 'the reveal' });
      assert.deepEqual(asked.map((a) => a.call), ['show_item']);
      assert.ok(asked[0].uri.startsWith('file:///') && fileURLToPath(asked[0].uri) === merged, asked[0].uri);
      assert.match(merged, /\/merged\.wav$/);
      assert.equal(await page.status(), `已保存：${dest}`);
      fs.rmSync(merged);
      await page.click('打开目录', '.merged-bar');
      await page.waitStatus('打开失败：文件不存在');
      assert.equal((await launches()).length, before + 1);
    });
  }

  // 清除 deletes every batch's audio on disk, so it asks first; the question
  // holds the keyboard (focus in, Tab inside, Escape cancels, focus back).
  test('清除 after a finished run asks first, and cancelling keeps the merged file', async () => {
    await split(page, THREE.join(''));
    await page.waitStatus('已创建 3 个任务（按句末标点拆分）');
    await page.click('生成');
    await page.waitStatus('全部完成并已合并：成功 3，失败 0', 60000);
    const merged = await page.text('.merged-path');
    assert.ok(fs.existsSync(merged), merged);
    const clearButton = '.action-row .btn:last-child';
    assert.equal(await page.text(clearButton), '清除');

    await page.focus(clearButton);
    await page.press(KEYS.enter);
    await waitFor(() => page.run('return document.querySelector(".confirm-dialog") !== null;'), { what: 'the question' });
    assert.equal(await page.text('.confirm-dialog .modal-line'), CLEAR_QUESTION);
    assert.deepEqual(await page.run(`const d = document.querySelector('.confirm-dialog');
      return [d.getAttribute('role'), d.getAttribute('aria-modal')];`), ['alertdialog', 'true']);
    assert.deepEqual(await page.focused(), { text: '取消', field: null, dialog: 'modal confirm-dialog' });
    const walk = [];
    for (const shift of [false, false, true]) {
      await page.press(KEYS.tab, { shift });
      walk.push(await page.focused());
    }
    assert.deepEqual(walk.map((f) => [f.text, f.dialog]),
      [['确定清除', 'modal confirm-dialog'], ['取消', 'modal confirm-dialog'], ['确定清除', 'modal confirm-dialog']]);
    await page.screenshot('clear_confirm');
    await page.press(KEYS.escape);
    await waitFor(() => page.run('return document.querySelector(".confirm-dialog") === null;'), { what: 'the question to go' });
    assert.equal((await page.focused())?.text, '清除');

    await page.click('清除');
    await page.click('取消', '.confirm-dialog');
    assert.equal(await page.run('return document.querySelector(".confirm-dialog") === null;'), true);
    assert.ok(fs.existsSync(merged), 'the merged file is still on disk');
    assert.equal((await page.rows()).length, 3);
    assert.equal(await page.status(), '全部完成并已合并：成功 3，失败 0');

    await page.click('清除');
    await page.click('确定清除', '.confirm-dialog');
    await page.waitStatus('已清除任务');
    assert.equal(fs.existsSync(merged), false);
    assert.equal((await page.rows()).length, 0);
  });

  test('a failing task shows its reason, and the batch ends without a merged file', async () => {
    await split(page, `${THREE[0]}这一句带有失败标记，服务会返回错误信息。`);
    await page.waitStatus('已创建 2 个任务（按句末标点拆分）');
    await page.click('生成');
    await page.waitStatus('批量结束：成功 1，失败 1；有 1 句失败，未合并', 60000);
    const rows = await page.rows();
    assert.equal(rows[1].status, '失败');
    assert.match(rows[1].alert, /^失败原因：.+/);
    assert.equal(rows[0].alert, null);
    assert.equal(await page.buttonState('生成'), 'enabled');
    assert.equal(await page.run('return document.querySelector(".merged-bar") === null;'), true);
    await page.screenshot('failed_task');
  });

  // In queued mode a sentence the service keeps failing is tried again and
  // again: the status line says so and why, the log keeps every failure, and
  // a pause ends the run.
  test('a queued run says a failing task is tried again, and logs each failure', async () => {
    const mode = '[...document.querySelectorAll(".settings-panel select")].find((s) => [...s.options].some((o) => o.value === "sync"))';
    await page.run(`const m = ${mode}; m.value = arguments[0]; m.dispatchEvent(new Event('change'));`, ['async']);
    await split(page, `${THREE[1]}这一句带有失败标记，服务每次都会拒绝它，无论重试多少次。`);
    await page.waitStatus('已创建 2 个任务（按句末标点拆分）');
    await page.click('生成');
    await page.waitStatus('(2/2) 失败，稍后重试：模拟失败：文本包含 失败标记', 60000);
    const logFile = path.join(folder.appDir, 'data', 'logs', 'tavro_tts.log');
    const failures = () => fs.readFileSync(logFile, 'utf8').split('\n')
      .filter((line) => /配音失败 batch=\w+ 第 2\/2 项「这一句带有失败标记，服务每次都会拒绝它，…」: 模拟失败：文本包含 失败标记/.test(line));
    await waitFor(() => failures().length >= 2, { what: 'a second failure in the log', timeout: 60000 });
    // while it is tried again, the row waits for the retry and the counts do not call it failed
    const retried = await waitFor(async () => {
      const rows = await page.rows();
      return rows[1].status === '等待重试' && rows;
    }, { what: 'the row waiting to retry' });
    assert.equal(retried[1].alert, '稍后重试，失败原因：模拟失败：文本包含 失败标记');
    assert.equal(retried[1].percent, '0%');
    assert.deepEqual(await countBoxes(page), [2, 1, 1, 0]);
    await page.screenshot('retry_waiting');
    await page.click('暂停');
    await page.waitStatus(/^已暂停：已提交的任务已完成，成功 1，失败 1/, 60000);
    assert.equal((await page.rows())[1].status, '失败');
    assert.deepEqual(await countBoxes(page), [2, 0, 1, 1]);
    await page.run(`const m = ${mode}; m.value = arguments[0]; m.dispatchEvent(new Event('change'));`, ['sync']);
  });

  test('a long table scrolls in its own panel: header flush, status line in view', async () => {
    await split(page, sentences(300));
    await page.waitStatus('已创建 300 个任务（按句末标点拆分）', 60000);
    const findScroller = `
      const head = document.querySelector('.task-head');
      let scroller = head.parentElement;
      while (scroller && !/auto|scroll/.test(getComputedStyle(scroller).overflowY)) scroller = scroller.parentElement;`;
    // Scrolls the table's scroll container by `by` pixels (or to its end).
    const scroll = (by) => page.run(`${findScroller}
      scroller.scrollTop = arguments[0] === 'end' ? scroller.scrollHeight : scroller.scrollTop + arguments[0];`, [by]);
    // What is where: the header's top against the scroll container's inner
    // top, anything of a row hit between the container's top and the
    // header's bottom, the status line's box, how far the page scrolled, and
    // the rows drawn in view.
    const measure = () => page.run(`${findScroller}
      const box = scroller.getBoundingClientRect(), headBox = head.getBoundingClientRect();
      const innerTop = box.top + scroller.clientTop;
      const rowsAbove = [];
      for (let y = Math.floor(innerTop) - 4; y < headBox.bottom; y++) {
        for (const x of [box.left + 30, box.left + box.width / 2, box.right - 60]) {
          const hit = document.elementFromPoint(x, y);
          if (hit && hit.closest('.task-chunk')) rowsAbove.push([Math.round(x), y, hit.closest('.task-row')?.children[0].textContent.trim()]);
        }
      }
      const status = document.querySelector('.summary-status').getBoundingClientRect();
      const statusHit = document.elementFromPoint(status.left + 5, status.top + status.height / 2);
      const seqs = [...document.querySelectorAll('.task-chunk .task-row')]
        .filter((r) => { const b = r.getBoundingClientRect(); return b.top >= headBox.bottom - 1 && b.bottom <= box.bottom + 1; })
        .map((r) => Number(r.children[0].textContent));
      return {
        scrollTop: scroller.scrollTop, headOffset: headBox.top - innerTop, rowsAbove: rowsAbove.slice(0, 5),
        statusInView: status.top >= 0 && status.bottom <= innerHeight && statusHit?.closest('.summary-status') !== null,
        pageScrolled: document.querySelector('.work-area').scrollTop, firstSeq: seqs[0], lastSeq: seqs.at(-1),
      };`);

    for (const by of [1000, 4321, 'end']) {
      await scroll(by);
      // the rows of the new view are built on the scroll event
      const m = await waitFor(async () => {
        const now = await measure();
        return now.firstSeq > 1 && (by !== 'end' || now.lastSeq === 300) && now;
      }, { what: 'the rows in view' }).catch(measure);
      assert.ok(m.scrollTop > 0, `the table scrolled: ${JSON.stringify(m)}`);
      assert.equal(m.headOffset, 0, `header flush with the scroll edge: ${JSON.stringify(m)}`);
      assert.deepEqual(m.rowsAbove, [], `no row shows above or through the header: ${JSON.stringify(m)}`);
      assert.ok(m.statusInView, `status line in view: ${JSON.stringify(m)}`);
      assert.equal(m.pageScrolled, 0, 'the work area itself did not scroll');
      assert.ok(m.firstSeq > 1, `rows of the scrolled part are drawn: ${JSON.stringify(m)}`);
      if (by === 'end') assert.equal(m.lastSeq, 300, `the last row is drawn at the end: ${JSON.stringify(m)}`);
    }
    assert.equal(await page.status(), '已创建 300 个任务（按句末标点拆分）');
    await page.screenshot('table_scrolled');
  });

  test('imports a GBK text file and a .docx', async () => {
    // "你好世界。第二句。" in GBK
    const gbk = path.join(folder.root, 'gbk.txt');
    fs.writeFileSync(gbk, Buffer.from('c4e3bac3cac0bde7a1a3b5dab6febee4a1a3', 'hex'));
    await page.invoke('shell:test_queue_dialog_answer', { answer: gbk });
    await page.click('导入文件');
    await page.waitStatus('已导入：gbk.txt（9 字）');
    assert.equal(await page.run('return document.querySelector("textarea.tts-text").value;'), '你好世界。第二句。');

    const docx = path.join(folder.root, '章节', '第一章.docx');
    fs.mkdirSync(path.dirname(docx), { recursive: true });
    fs.copyFileSync(path.join(FIXTURES, 'chapter.docx'), docx);
    await page.invoke('shell:test_queue_dialog_answer', { answer: docx });
    await page.click('导入文件');
    await page.waitStatus('已导入：第一章.docx（9 字）');
    assert.match(await page.run('return document.querySelector("textarea.tts-text").value;'), /^第一段。\n第二段。\n?$/);
  });
});

describe('dubbing: pause, force stop, restore after a restart, resume', { skip, timeout: 600000 }, () => {
  let folder, program, page, service;

  before(async () => {
    ({ folder, service, program, page } = await openServedPage({ standinArgs: ['--task-delay-ms', '8000', '--workers', '2'] }));
  });
  after(() => closeProgramWithStandin({ folder, service, program }));

  test('pause, force stop, restart, resume', async () => {
    await page.setValue('.settings-panel select', 'standin-plain');
    await split(page, sentences(6));
    await page.waitStatus('已创建 6 个任务（按句末标点拆分）');
    await page.run(`const s = [...document.querySelectorAll('.settings-panel select')].find((x) => x.options.length === 10);
      s.value = '2'; s.dispatchEvent(new Event('change'));`);
    await page.click('生成');
    await waitFor(async () => (await page.rows()).some((r) => r.status === '执行中'), { what: 'a running task' });
    await page.click('暂停');
    await waitFor(async () => (await page.buttonState('强制停止')) === 'enabled', { what: 'the force-stop button' });
    await page.waitStatus(/^已暂停提交，正在回收已提交任务 · \(\d+\/6\) /);
    await page.screenshot('pausing');
    await page.click('强制停止');
    // the submitted tasks stay with the service: the line says so, and their
    // rows no longer claim to run
    const line = await page.waitStatus(
      /^已强制停止：成功 \d，失败 0；\d 个已提交任务仍在服务端，点击「恢复」（或下次启动后）时回收结果$/);
    const held = Number(/；(\d) 个已提交任务/.exec(line)[1]);
    const statuses = (await page.rows()).map((r) => r.status);
    assert.equal(statuses.filter((w) => w === '服务端待回收').length, held, statuses.join());
    assert.ok(held > 0 && !statuses.some((w) => w === '执行中' || w === '排队中'), statuses.join());
    assert.equal(await page.buttonState('恢复'), 'enabled');
    await page.screenshot('force_stopped');

    await program.close();
    program = await openProgram(folder);
    page = pageOf(program);
    await page.waitStatus('已恢复最近批次：6 个任务（可点击「恢复」继续）', 60000);
    await page.screenshot('restored');
    await page.click('恢复');
    await page.waitStatus('全部完成并已合并：成功 6，失败 0', 120000);
  });

  test('a run killed before it submitted anything restores as resumable', async () => {
    await split(page, THREE.join(''));
    await page.waitStatus('已创建 3 个任务（按句末标点拆分）');
    process.kill(findProgramPid(folder.program), 'SIGKILL');
    await program.close();
    // A run marks its batch processing before its first submission; a kill in
    // that moment leaves every task pending. The moment is too short to hit
    // by timing, so the mark is made here.
    const db = path.join(folder.appDir, 'data', 'tavrotts_tasks.db');
    execFileSync('sqlite3', [db,
      "UPDATE batches SET status = 'processing' WHERE id = (SELECT id FROM batches ORDER BY created_at DESC, rowid DESC LIMIT 1);"]);

    program = await openProgram(folder);
    page = pageOf(program);
    await page.waitStatus('已恢复最近批次：3 个任务（可点击「恢复」继续）', 60000);
    assert.equal(await page.buttonState('恢复'), 'enabled');
    await page.click('恢复');
    await page.waitStatus('全部完成并已合并：成功 3，失败 0', 120000);
  });
});

describe('dubbing without FFmpeg', { skip, timeout: 240000 }, () => {
  let folder, program, page, service;

  before(async () => {
    ({ folder, service, program, page } = await openServedPage({
      // The program finds no ffmpeg on a PATH that holds only the driver.
      prepare: (programFolder) => {
        const bin = path.join(programFolder.root, 'bin');
        fs.mkdirSync(bin);
        fs.symlinkSync(execFileSync('sh', ['-c', 'command -v WebKitWebDriver']).toString().trim(), path.join(bin, 'WebKitWebDriver'));
        programFolder.env.PATH = bin;
      },
    }));
  });
  after(() => closeProgramWithStandin({ folder, service, program }));

  test('generating says FFmpeg is missing and leaves the batch resumable', async () => {
    await split(page, THREE[0]);
    await page.waitStatus('已创建 1 个任务（按句末标点拆分）');
    await page.click('生成');
    await page.waitStatus(`合成失败：${FFMPEG_MISSING}`);
    assert.equal(await page.buttonState('恢复'), 'enabled');
    await page.screenshot('ffmpeg_missing');
  });
});
