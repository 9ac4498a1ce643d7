// A small Markdown subset for the preview: headings, paragraphs, lists,
// quotes, fenced code, inline code, emphasis and links. Everything is escaped
// first, so a note can never inject markup or script.
'use strict';

const Markdown = (() => {
  const escapeHtml = (text) => text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);

  function inline(text) {
    // Code spans keep their content literally; the rest gets emphasis and links.
    return text.split(/(`[^`]+`)/).map((part) => {
      if (/^`[^`]+`$/.test(part)) return `<code>${escapeHtml(part.slice(1, -1))}</code>`;
      return escapeHtml(part)
        .replace(/\[([^\]]+)\]\(((?:https?:\/\/|mailto:)[^\s)]+)\)/g, '<a href="$2">$1</a>')
        .replace(/(^|[\s(])((?:https?:\/\/)[^\s<)]+)/g, '$1<a href="$2">$2</a>')
        .replace(/\*\*([^*]+)\*\*/g, '<strong>$1</strong>')
        .replace(/(^|[^*\w])\*([^*\s][^*]*)\*/g, '$1<em>$2</em>')
        .replace(/(^|\W)_([^_\s][^_]*)_(?=\W|$)/g, '$1<em>$2</em>');
    }).join('');
  }

  const blockRules = [
    { test: /^(#{1,3})\s+(.*)$/, render: (m) => `<h${m[1].length}>${inline(m[2])}</h${m[1].length}>` },
    { test: /^>\s?(.*)$/, group: 'blockquote', render: (m) => inline(m[1]) },
    { test: /^\s*[-*]\s+(.*)$/, group: 'ul', render: (m) => `<li>${inline(m[1])}</li>` },
    { test: /^\s*\d+[.)]\s+(.*)$/, group: 'ol', render: (m) => `<li>${inline(m[1])}</li>` },
  ];

  function render(source) {
    const out = [];
    let group = null; // the open list, quote or paragraph
    const closeGroup = () => {
      if (group) out.push(`</${group}>`);
      group = null;
    };
    const open = (name) => {
      if (group === name) return;
      closeGroup();
      out.push(`<${name}>`);
      group = name;
    };
    const lines = source.split('\n');
    for (let i = 0; i < lines.length; i++) {
      const line = lines[i];
      if (/^```/.test(line)) {
        closeGroup();
        const code = [];
        for (i++; i < lines.length && !/^```/.test(lines[i]); i++) code.push(lines[i]);
        out.push(`<pre><code>${escapeHtml(code.join('\n'))}</code></pre>`);
        continue;
      }
      if (!line.trim()) {
        closeGroup();
        continue;
      }
      const rule = blockRules.find((r) => r.test.test(line));
      if (!rule) {
        if (group === 'p') out.push('<br>');
        open('p');
        out.push(inline(line));
        continue;
      }
      if (rule.group) open(rule.group);
      else closeGroup();
      out.push(rule.render(line.match(rule.test)));
    }
    closeGroup();
    return out.join('');
  }

  return { render };
})();
