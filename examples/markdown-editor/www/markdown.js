// A small Markdown renderer: ATX headings, fenced code, bullet and numbered
// lists, paragraphs, and inline code, strong, emphasis and links.
//
// Every piece of the source is HTML-escaped before any tag is added, so a file
// can never bring its own markup (a <script>, an onerror attribute) into the
// preview; links keep only web and mail addresses.
const escapes = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
export function escapeHtml(text) {
    return text.replace(/[&<>"']/g, (c) => escapes[c] ?? c);
}
// javascript:, data: and the like could run code when clicked.
const safeScheme = /^(https?:\/\/|mailto:)/i;
// Inline markup of text that is already escaped.
function renderEmphasis(escaped) {
    return escaped
        .replace(/\*\*(?=\S)(.+?)\*\*/g, '<strong>$1</strong>')
        .replace(/__(?=\S)(.+?)__/g, '<strong>$1</strong>')
        .replace(/\*(?=\S)(.+?)\*/g, '<em>$1</em>')
        .replace(/\b_(?=\S)(.+?)_\b/g, '<em>$1</em>');
}
// The address stays as written (emphasis inside it would break it); quotes
// are entities by now, so it cannot leave its attribute.
function renderLink(label, url) {
    if (!safeScheme.test(url))
        return renderEmphasis(label);
    return `<a href="${url}" rel="noreferrer">${renderEmphasis(label)}</a>`;
}
const link = /\[([^\]]+)\]\(([^()\s]+)\)/g;
function renderText(text) {
    const escaped = escapeHtml(text);
    let html = '';
    let last = 0;
    for (const match of escaped.matchAll(link)) {
        html += renderEmphasis(escaped.slice(last, match.index)) + renderLink(match[1] ?? '', match[2] ?? '');
        last = match.index + match[0].length;
    }
    return html + renderEmphasis(escaped.slice(last));
}
// Code spans first: nothing inside them is markup.
export function renderInline(text) {
    return text
        .split(/(`[^`]+`)/)
        .map((part, i) => (i % 2 === 1 ? `<code>${escapeHtml(part.slice(1, -1))}</code>` : renderText(part)))
        .join('');
}
const fence = /^\s*```/;
const heading = /^(#{1,6})\s+(.*?)\s*#*\s*$/;
const bullet = /^\s*[-*+]\s+(.*)$/;
const numbered = /^\s*\d+[.)]\s+(.*)$/;
const codeBlock = {
    starts: (line) => fence.test(line),
    render(lines, at) {
        const body = [];
        let i = at + 1;
        for (; i < lines.length && !fence.test(lines[i] ?? ''); i++)
            body.push(lines[i] ?? '');
        return [`<pre><code>${escapeHtml(body.join('\n'))}</code></pre>`, i + 1];
    },
};
const headingBlock = {
    starts: (line) => heading.test(line),
    render(lines, at) {
        const [, hashes = '#', text = ''] = heading.exec(lines[at] ?? '') ?? [];
        return [`<h${hashes.length}>${renderInline(text)}</h${hashes.length}>`, at + 1];
    },
};
function listBlock(tag, item) {
    return {
        starts: (line) => item.test(line),
        render(lines, at) {
            const items = [];
            let i = at;
            for (let match; i < lines.length && (match = item.exec(lines[i] ?? '')); i++) {
                items.push(`<li>${renderInline(match[1] ?? '')}</li>`);
            }
            return [`<${tag}>${items.join('')}</${tag}>`, i];
        },
    };
}
const blocks = [codeBlock, headingBlock, listBlock('ul', bullet), listBlock('ol', numbered)];
const isBlank = (line) => line.trim() === '';
const paragraph = {
    starts: () => true,
    render(lines, at) {
        const body = [];
        let i = at;
        for (; i < lines.length; i++) {
            const line = lines[i] ?? '';
            if (isBlank(line) || (i > at && blocks.some((b) => b.starts(line))))
                break;
            body.push(line.trim());
        }
        return [`<p>${renderInline(body.join(' '))}</p>`, i];
    },
};
export function renderMarkdown(source) {
    const lines = source.replace(/\r\n?/g, '\n').split('\n');
    const html = [];
    for (let i = 0; i < lines.length;) {
        const line = lines[i] ?? '';
        if (isBlank(line)) {
            i++;
            continue;
        }
        const block = blocks.find((b) => b.starts(line)) ?? paragraph;
        const [rendered, next] = block.render(lines, i);
        html.push(rendered);
        i = next;
    }
    return html.join('\n');
}
