// filter.js - the posterior table's filter: "p1 > 0.5 and p2 < 0.1",
// "pool = P3 or id = I17", "not (p11 >= 0.01)". Parsed into a predicate
// over row numbers, never evaluated as JavaScript.

export const numberColumns = ['p00', 'p10', 'p01', 'p11', 'p1', 'p2'];
export const textColumns = ['id', 'pool'];

export class FilterError extends Error {}

const comparisons = {
  '<': (a, b) => a < b,
  '<=': (a, b) => a <= b,
  '>': (a, b) => a > b,
  '>=': (a, b) => a >= b,
  '=': (a, b) => a === b,
  '==': (a, b) => a === b,
  '!=': (a, b) => a !== b,
};
const flipped = { '<': '>', '<=': '>=', '>': '<', '>=': '<=', '=': '=', '==': '==', '!=': '!=' };

function tokens(text) {
  const out = [];
  const re = /\s*(?:(\(|\))|(<=|>=|==|!=|<|>|=)|(&&|\|\|)|"((?:[^"\\]|\\.)*)"|'((?:[^'\\]|\\.)*)'|([^\s()<>=!"']+))/y;
  let at = 0;
  while (at < text.length) {
    if (/^\s*$/.test(text.slice(at))) break;
    re.lastIndex = at;
    const m = re.exec(text);
    if (!m) throw new FilterError(`cannot read the filter from "${text.slice(at).trim()}"`);
    at = re.lastIndex;
    if (m[1]) out.push({ kind: m[1] });
    else if (m[2]) out.push({ kind: 'op', value: m[2] });
    else if (m[3]) out.push({ kind: m[3] === '&&' ? 'and' : 'or' });
    else if (m[4] !== undefined || m[5] !== undefined)
      out.push({ kind: 'text', value: (m[4] ?? m[5]).replace(/\\(.)/g, '$1') });
    else {
      const w = m[6];
      const lower = w.toLowerCase();
      if (lower === 'and' || lower === 'or' || lower === 'not') out.push({ kind: lower });
      else out.push({ kind: 'word', value: w });
    }
  }
  return out;
}

// A predicate (row) => boolean over columns: numbers(name) gives a column
// of numbers, texts(name) one of strings.
export function compileFilter(text, numbers, texts) {
  const ts = tokens(text);
  if (ts.length === 0) return null;
  let i = 0;
  const peek = () => ts[i];
  const expect = (kind) => {
    const t = ts[i];
    if (!t || t.kind !== kind) throw new FilterError(`expected "${kind}" ${t ? `before "${t.value ?? t.kind}"` : 'at the end'}`);
    ++i;
    return t;
  };

  function operand() {
    const t = ts[i++];
    if (!t) throw new FilterError('the filter ends where a column or value should be');
    if (t.kind === 'text') return { text: t.value };
    if (t.kind !== 'word') throw new FilterError(`expected a column or a value, not "${t.value ?? t.kind}"`);
    const lower = t.value.toLowerCase();
    if (numberColumns.includes(lower) || textColumns.includes(lower)) return { column: lower };
    const x = Number(t.value);
    if (t.value !== '' && Number.isFinite(x)) return { number: x, text: t.value };
    return { text: t.value };
  }

  function comparison() {
    let left = operand();
    const op = expect('op').value;
    let right = operand();
    let o = op;
    if (!left.column && right.column) {
      [left, right] = [right, left];
      o = flipped[op];
    }
    if (!left.column) {
      const word = [left, right].find((o) => o.number === undefined && o.text !== undefined);
      const columns = [...textColumns, ...numberColumns].join(', ');
      throw new FilterError(word ? `"${word.text}" is not a column; the columns are ${columns}` : `a comparison needs a column (${columns})`);
    }
    if (right.column) throw new FilterError('compare a column with a value, not with another column');
    const cmp = comparisons[o];
    if (numberColumns.includes(left.column)) {
      if (right.number === undefined)
        throw new FilterError(`${left.column} is a probability: compare it with a number, not "${right.text}"`);
      const col = numbers(left.column);
      const v = right.number;
      return (r) => cmp(col(r), v);
    }
    if (o !== '=' && o !== '==' && o !== '!=')
      throw new FilterError(`${left.column} is text: compare it with = or !=`);
    const col = texts(left.column);
    const v = right.text;
    return (r) => cmp(col(r), v);
  }

  function factor() {
    const t = peek();
    if (t && t.kind === 'not') {
      ++i;
      const f = factor();
      return (r) => !f(r);
    }
    if (t && t.kind === '(') {
      ++i;
      const e = expression();
      expect(')');
      return e;
    }
    return comparison();
  }

  function term() {
    let f = factor();
    while (peek() && peek().kind === 'and') {
      ++i;
      const a = f, b = factor();
      f = (r) => a(r) && b(r);
    }
    return f;
  }

  function expression() {
    let f = term();
    while (peek() && peek().kind === 'or') {
      ++i;
      const a = f, b = term();
      f = (r) => a(r) || b(r);
    }
    return f;
  }

  const e = expression();
  if (i < ts.length) {
    const t = ts[i];
    throw new FilterError(`unexpected "${t.value ?? t.kind}": join conditions with and, or`);
  }
  return e;
}
