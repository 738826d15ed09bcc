// Mini-markdown to markup. The text is escaped first, so nothing from a reply
// can become markup; only the tags added below exist in the result.
(function () {
  'use strict';
  function render(text) {
    var s = String(text == null ? '' : text)
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;');
    s = s.replace(/```\w*\n([\s\S]*?)```/g, '<pre>$1</pre>');
    s = s.replace(/`([^`\n]+)`/g, '<code>$1</code>');
    s = s.replace(/\*\*([^*]+)\*\*/g, '<b>$1</b>');
    s = s.replace(/^\s*[-•] (.*)$/gm, '<li>$1</li>');
    // A list item is a block already: no line break after it.
    return s.replace(/<\/li>\n/g, '</li>').replace(/\n/g, '<br>');
  }
  window.stubMarkdown = render;
})();
