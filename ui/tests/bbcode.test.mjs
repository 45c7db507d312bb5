// Chat texts' BB-code: the library's tags become nodes as the library reads them; everything else, including
// markup, stays text; bare web addresses become links, and only web addresses open.
import test from 'node:test';
import assert from 'node:assert/strict';
import { parseBBCode, plainText, webAddress } from '../src/bbcode.js';

const node = (tag, children, value = '') => ({ tag, value, children });

test('formats nest, and their texts are what was written between the tags', () => {
  assert.deepEqual(parseBBCode('a [b]bold [i]both[/i][/b] z'), ['a ', node('b', ['bold ', node('i', ['both'])]), ' z']);
  assert.deepEqual(parseBBCode('[COLOR=#f00]red[/color][url=https://example.org]site[/URL]'), [
    node('color', ['red'], '#f00'), node('url', ['site'], 'https://example.org')]);
});

test('the tags are read as the library reads them', () => {
  const cases = [
    ['[B]x[/b]', [node('b', ['x'])]],
    ['[b]x', [node('b', ['x'])]],                                     // closed by the end of the text
    ['x[/b]', ['x[/b]']],
    ['a[x]b', ['a[x]b']],
    ['[b=1]x[/b]', ['[b=1]x[/b]']],                                   // b takes no value
    ['[size]x[/size]', ['[size]x[/size]']],                           // size needs one
    ['[size=12]big[/size][size=large]l[/size][size=123]n[/size]', [node('size', ['big'], '12'),
      node('size', ['l'], 'large'), '[size=123]n[/size]']],
    ['[b ] [ b] []', ['[b ] [ b] []']],
    ['[list][*]one[*]two[/list]', [node('list', [node('*', ['one']), node('*', ['two'])])]],
    ['[list=1]\n[*]a\n[*]b\n[/list]', [node('list', [node('*', ['a']), node('*', ['b'])], '1')]],
    ['[list=2][*]a[/list]', ['[list=2][*]a[/list]']],
    ['[*]x [/*]', ['[*]x [/*]']],                                      // an item outside a list
    ['[hr][/hr]', [node('hr', []), '[/hr]']],
    ['[b][i]x[/b]y[/i]', [node('b', [node('i', ['x'])]), 'y[/i]']],  // [/b] closes what opened after it
    ['[url]not an address[/url]', ['[url]not an address[/url]']],
    ['[url]example.org[/url]', [node('url', ['example.org'])]],
    ['[img] http://example.org/a.png [/img]', [node('img', [' http://example.org/a.png '])]],
    ['[color=red;background:url(x)]c[/color]', ['[color=red;background:url(x)]c[/color]']],
    ['[table][tr][td]x[/td][/tr][/table]', [node('table', [node('tr', [node('td', ['x'])])])]],
    ['[td]x[/td]', ['[td]x[/td]']],
    ['[center]c[/center] [b][center]no[/center][/b]', [node('center', ['c']), ' ',
      node('b', ['[center]no[/center]'])]],                            // no block inside a format
    ['[code][b]as written[/b] [url]x[/url][/code]!', [node('code', ['[b]as written[/b] [url]x[/url]']), '!']],
    ['[quote=Bob]hi [i]you[/i][/quote]', [node('quote', ['hi ', node('i', ['you'])], 'Bob')]],
    ['<b>not markup</b> & <script>x</script>', ['<b>not markup</b> & <script>x</script>']],
    ['[', ['[']],
    ['', []],
  ];
  for (const [text, nodes] of cases) assert.deepEqual(parseBBCode(text), nodes, text);
});

test('bare web addresses are links, without the punctuation that ends the sentence; others stay text', () => {
  assert.deepEqual(parseBBCode('see https://example.org/a?b=1. or www.example.de, not ftp://x or [url=http://a.org]www.b.org[/url]'), [
    'see ', node('link', ['https://example.org/a?b=1'], 'https://example.org/a?b=1'), '. or ',
    node('link', ['www.example.de'], 'http://www.example.de'), ', not ftp://x or ',
    node('url', ['www.b.org'], 'http://a.org')]);
  const cases = [
    ['https://example.org/x', 'https://example.org/x'], ['HTTP://Example.org', 'http://Example.org'],
    ['example.org/path', 'http://example.org/path'], [' voice.example.org:8080 ', 'http://voice.example.org:8080'],
    ['javascript:alert(1)', ''], ['file:///etc/passwd', ''], ['data:text/html,x', ''], ['ms-settings:x', ''],
    ['vl3server://host', ''], ['http://', ''], ['http://a b', ''], ['https://example.org.', ''], ['localhost', ''],
    ['not an address', ''],
  ];
  for (const [text, address] of cases) assert.equal(webAddress(text), address, text);
});

test('the plain text is the text without its tags', () => {
  assert.equal(plainText(parseBBCode('[b]he[u]ll[/u]o[/b] [x]')), 'hello [x]');
});

// A chat text is read on the page's thread, and the view walks its tree: however it nests, one pass reads it
// and no walk goes deeper than the limit.
test('deep and unmatched tags take one pass and a bounded tree', () => {
  const depth = (nodes) => Math.max(0, ...nodes.map((n) => (typeof n === 'string' ? 0 : 1 + depth(n.children))));
  const n = 2000;
  const nested = parseBBCode('[b]'.repeat(n) + 'x' + '[/i]'.repeat(n));
  assert.equal(depth(nested), 20);
  assert.equal(plainText(nested), '[b]'.repeat(n - 20) + 'x' + '[/i]'.repeat(n));
  const started = Date.now();
  const pairs = parseBBCode('[b][s]a[/s][/b]'.repeat(1300));
  assert.equal(pairs.length, 1300);
  assert.ok(Date.now() - started < 1000);
  // Beyond its limit a text is shown as it was written.
  const long = '[b]x[/b]'.repeat(5000);
  assert.deepEqual(parseBBCode(long), [long]);
});
