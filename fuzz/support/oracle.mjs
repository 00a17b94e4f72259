// A browser's reading of what the fuzz targets produce, one question a line on standard input
// ({"ask": name, ...fields}), one answer a line on standard output. Texts that must survive
// byte for byte travel as hex of their UTF-8.
import { createInterface } from 'node:readline';
import vm from 'node:vm';

const hex = (text) => Buffer.from(text, 'utf8').toString('hex');
const unhex = (digits) => Buffer.from(digits, 'hex').toString('utf8');

const answers = {
  // How the URL standard reads an address.
  url({ input }) {
    let u;
    try {
      u = new URL(input);
    } catch {
      return { ok: false };
    }
    return { ok: true, protocol: u.protocol, hostname: u.hostname, href: u.href };
  },

  // The ticket and next parameters of a page address, as the page reads them, and where next
  // leads from base.
  next({ page, base }) {
    let params;
    try {
      params = new URL(page).searchParams;
    } catch {
      return { ok: false, page: false };
    }
    const next = params.get('next');
    const ticket = params.get('ticket');
    if (next === null || ticket === null) return { ok: false };
    let to;
    try {
      to = new URL(next, base);
    } catch {
      return { ok: false, next_hex: hex(next) };
    }
    return { ok: true, ticket_hex: hex(ticket), next_hex: hex(next), protocol: to.protocol, host: to.host, href: to.href };
  },

  // What a script sets on window, run in strict mode in a context holding nothing but window.
  script({ script_hex }) {
    const context = { window: {} };
    try {
      new vm.Script('"use strict";\n' + unhex(script_hex)).runInNewContext(context, { timeout: 1000 });
    } catch (e) {
      return { ok: false, thrown: String(e) };
    }
    const set = {};
    for (const [key, value] of Object.entries(context.window))
      set[key] = typeof value === 'string' ? hex(value) : `(${typeof value})`;
    return { ok: true, set, globals: Object.keys(context).filter((k) => k !== 'window') };
  },

  // Several questions in one line, to save round trips: {questions: [...]} -> {answers: [...]}.
  all({ questions }) {
    const replies = questions.map((q) => (answers[q.ask] ? answers[q.ask](q) : { error: `no question ${q.ask}` }));
    return replies.find((r) => 'error' in r) ?? { answers: replies };
  },
};

const lines = createInterface({ input: process.stdin, crlfDelay: Infinity });
lines.on('line', (line) => {
  let answer;
  try {
    const question = JSON.parse(line);
    const handler = answers[question.ask];
    answer = handler ? handler(question) : { error: `no question ${question.ask}` };
  } catch (e) {
    answer = { error: String(e) };
  }
  process.stdout.write(JSON.stringify(answer) + '\n');
});
