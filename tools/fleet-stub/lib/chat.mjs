// Canned fleet answers in the mini-markdown the desktop renders: bold,
// `code`, fenced blocks and "- " list items. A request to make something
// switches the session to "building" with a project and a task id.

const BUILD_WORDS = /(?<![\p{L}\p{N}])(yap|oluştur|geliştir|kur|yaz|build|make|create)(?![\p{L}\p{N}])/iu;

function slug(text) {
  const map = { ç: 'c', ğ: 'g', ı: 'i', ö: 'o', ş: 's', ü: 'u' };
  const words = text
    .toLocaleLowerCase('tr')
    .replace(/[çğıöşü]/g, (c) => map[c])
    .replace(/[^a-z0-9]+/g, ' ')
    .trim()
    .split(' ')
    .filter((w) => w.length > 2 && !BUILD_WORDS.test(w))
    .slice(0, 3);
  return words.length ? words.join('-') : 'yeni-proje';
}

function clip(text, n) {
  const one = text.replace(/\s+/g, ' ').trim();
  return one.length > n ? `${one.slice(0, n)}…` : one;
}

export function chatTurn(message, attachments, session, nextTask) {
  const lines = [];
  if (attachments.length) {
    lines.push('Eklenen dosyalar:');
    for (const a of attachments) lines.push(`- \`${a.name}\` (${Math.max(1, Math.round(a.size / 1024))} KB)`);
    lines.push('');
  }
  if (BUILD_WORDS.test(message)) {
    const project = session.project || slug(message);
    session.project = project;
    const task = nextTask();
    lines.push(
      `**Filo üretime başladı.** Proje: \`${project}\`, görev: \`${task}\`.`,
      '',
      'Plan:',
      '- Gereksinimleri çıkar',
      '- Kodu yaz ve birim testlerini ekle',
      '- QA ile doğrula, sonra teslim et',
    );
    return { reply: lines.join('\n'), phase: 'building', project, task_id: task };
  }
  if (/(?<![\p{L}\p{N}])(kod|code|örnek)(?![\p{L}\p{N}])/iu.test(message)) {
    lines.push('Şöyle bir örnek işine yarar:', '', '```js', "const selam = (ad) => `Merhaba ${ad}`;", '```');
  } else if (!message.trim()) {
    lines.push('Boş bir mesaj geldi; ne yapmamı istersin?');
  } else {
    lines.push(
      `Mesajın alındı: **${clip(message, 80).replace(/\*/g, '')}**`,
      '',
      'Bir şey ürettirmek için ne istediğini yaz, örneğin `bir yapılacaklar uygulaması yap`.',
    );
  }
  return { reply: lines.join('\n'), phase: 'chat', project: session.project, task_id: null };
}
