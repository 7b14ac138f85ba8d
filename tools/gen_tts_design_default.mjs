#!/usr/bin/env node
// Generates src/voices/tts_design_default.json, the built-in voice design
// catalogue, from the Markdown document that lists it as tables:
//   - a sentence `... has the description "<text>"` (the catalogue's own);
//   - a table with the columns `category` | `description` | Voices;
//   - per category, a line `Category "<name>":` followed by a table with
//     the columns `name` | `instruct` | `sample_text`;
//   - a table with the columns `tag` | `text` (the emotion suffixes).
// Run from the repository root:
//   node tools/gen_tts_design_default.mjs <document.md> [output.json]
// The output is the program's pretty form (two-space indent, ": ", LF line
// ends, non-ASCII as UTF-8, one final LF); review it before committing.
import { readFileSync, writeFileSync } from 'node:fs';

const [input, output = 'src/voices/tts_design_default.json'] = process.argv.slice(2);
if (!input) {
  console.error('usage: gen_tts_design_default.mjs <document.md> [output.json]');
  process.exit(2);
}
const lines = readFileSync(input, 'utf8').split('\n');

// Cells of a table row, without the outer pipes and without the quotes
// around a quoted cell; null for a line that is no table row.
function cells(line) {
  const t = line.trim();
  if (!t.startsWith('|') || !t.endsWith('|')) return null;
  return t.slice(1, -1).split('|').map((c) => c.trim().replace(/^"(.*)"$/, '$1').replace(/^`(.*)`$/, '$1'));
}

// The data rows of the table whose header starts at `start`.
function tableAt(start) {
  const rows = [];
  for (let i = start + 2; i < lines.length; ++i) {
    const row = cells(lines[i]);
    if (!row) break;
    rows.push(row);
  }
  return rows;
}

function findHeader(first, second, from = 0) {
  for (let i = from; i < lines.length; ++i) {
    const row = cells(lines[i]);
    if (row && row[0] === first && row[1] === second) return i;
  }
  throw new Error(`no table with the columns ${first} | ${second}`);
}

const descriptionMatch = lines.join('\n').match(/has the description "([^"]+)"/);
if (!descriptionMatch) throw new Error('no catalogue description');

const categoryRows = tableAt(findHeader('category', 'description'));
const voiceList = categoryRows.map(([category, description, count]) => {
  const heading = lines.findIndex((l) => l.trim() === `Category "${category}":`);
  if (heading < 0) throw new Error(`no voice table for ${category}`);
  const voices = tableAt(findHeader('name', 'instruct', heading)).map(([name, instruct, sample_text]) => ({
    name,
    instruct,
    sample_text,
  }));
  if (voices.length !== Number(count)) throw new Error(`${category}: ${voices.length} voices, the table says ${count}`);
  return { category, description, voices };
});
const emotionSuffix = tableAt(findHeader('tag', 'text')).map(([tag, text]) => ({ tag, text }));

const catalogue = { description: descriptionMatch[1], voice_list: voiceList, emotion_suffix: emotionSuffix };
writeFileSync(output, JSON.stringify(catalogue, null, 2) + '\n');
const voiceCount = voiceList.reduce((n, c) => n + c.voices.length, 0);
console.log(`${output}: ${voiceList.length} categories, ${voiceCount} voices, ${emotionSuffix.length} suffixes`);
