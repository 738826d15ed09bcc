// The palette's small markup: escaping runs first over the whole text, so
// nothing from a reply can become markup except the elements added below.
export function renderReply(text) {
  return String(text)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/```\w*\n([\s\S]*?)```/g, '<pre>$1</pre>')
    .replace(/`([^`\n]+)`/g, '<code>$1</code>')
    .replace(/\*\*([^*]+)\*\*/g, '<b>$1</b>')
    // No list surrounds the items, so they carry no list role (a stray list item is an error
    // for assistive technology); they read as the lines they are.
    .replace(/^\s*[-•] (.*)$/gm, '<li role="none">$1</li>')
    .replace(/\n/g, '<br>');
}
