// Chat texts' BB-code: the formats become nodes; everything else, including markup, stays text.
import test from 'node:test';
import assert from 'node:assert/strict';
import { parseBBCode, plainText } from '../src/bbcode.js';

test('formats nest, and their texts are what was written between the tags', () => {
  assert.deepEqual(parseBBCode('a [b]bold [i]both[/i][/b] z'), ['a ', { tag: 'b', value: '', children: ['bold ',
    { tag: 'i', value: '', children: ['both'] }] }, ' z']);
  assert.deepEqual(parseBBCode('[COLOR=#f00]red[/color][url=https://example.org]site[/URL]'), [
    { tag: 'color', value: '#f00', children: ['red'] }, { tag: 'url', value: 'https://example.org', children: ['site'] }]);
});

test('what is no format stays text as written', () => {
  const cases = [
    ['<b>not markup</b> & <script>x</script>', ['<b>not markup</b> & <script>x</script>']],
    ['[img]x.png[/img] [size=9]big[/size]', ['[img]x.png[/img] [size=9]big[/size]']],
    ['[b]never closed', ['[b]never closed']],
    ['closed [/b] only', ['closed [/b] only']],
    ['[color=red;background:url(x)]c[/color]', ['[color=red;background:url(x)]c[/color]']],
    ['[b]a[i]b[/b]c[/i]', [{ tag: 'b', value: '', children: ['a[i]b'] }, 'c[/i]']],
    ['[', ['[']],
    ['', []],
  ];
  for (const [text, nodes] of cases) assert.deepEqual(parseBBCode(text), nodes, text);
});

test('the plain text is the text without its tags', () => {
  assert.equal(plainText(parseBBCode('[b]he[u]ll[/u]o[/b] [x]')), 'hello [x]');
});

// Tags that never find a partner are a chat text's cheapest attack on the page's thread: a parser that
// looks back through every open tag for each closing one takes minutes on these, where one pass takes
// well under a second.
test('unmatched tags are text however many there are', () => {
  const n = 200000;
  assert.deepEqual(parseBBCode('[b]'.repeat(n) + '[/i]'.repeat(n)), ['[b]'.repeat(n) + '[/i]'.repeat(n)]);
  const nodes = parseBBCode('[b][s]a[/s]'.repeat(n));
  assert.equal(nodes.length, 2 * n);
  assert.deepEqual(nodes.slice(0, 4), ['[b]', { tag: 's', value: '', children: ['a'] }, '[b]',
    { tag: 's', value: '', children: ['a'] }]);
  assert.equal(plainText(nodes), '[b]a'.repeat(n));
});
