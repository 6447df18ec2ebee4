// Addresses fixed at build time.

// Answer on doz's question-and-answer site to the notes' question "国家标准接口备份格式如何取数？".
// The window shell opens only addresses matching ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+
export const HELP_ARTICLE_URL = 'https://ask.doz.cn/question/gbjk-backup-format-fetch'

// The maker's site, opened by the update link. Absolute: the page's own origin is the shell's
// private scheme, so a scheme-relative address would point there and open nothing.
export const MAKER_SITE_URL = 'https://kestrune.com/'
