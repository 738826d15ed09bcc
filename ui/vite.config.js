import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

const here = (p) => fileURLToPath(new URL(p, import.meta.url));

// One source for the addresses the core and the pages share.
const manifest = JSON.parse(readFileSync(here('../config/manifest.json'), 'utf8'));
const DEFAULT_SERVER_URL = manifest.defaultServerUrl;
const SECOND_CLOUD_URL = new URL(manifest.secondCloudOrigin).href;
const QUICK_ASK_TIMEOUT_MS = manifest.quickAskTimeoutMs;

const constants = { DEFAULT_SERVER_URL, SECOND_CLOUD_URL };

// Static markup gets the same constants as the scripts (attribute values, so escaped).
function manifestHtml() {
  const esc = (s) => s.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');
  return {
    name: 'tivli-manifest-html',
    transformIndexHtml: {
      order: 'pre',
      handler: (html) => html.replace(/%(DEFAULT_SERVER_URL|SECOND_CLOUD_URL)%/g, (_, k) => esc(constants[k])),
    },
  };
}

export default defineConfig({
  root: here('.'),
  base: '/',
  publicDir: false,
  plugins: [manifestHtml()],
  define: {
    __DEFAULT_SERVER_URL__: JSON.stringify(DEFAULT_SERVER_URL),
    __SECOND_CLOUD_URL__: JSON.stringify(SECOND_CLOUD_URL),
    __QUICK_ASK_TIMEOUT_MS__: JSON.stringify(QUICK_ASK_TIMEOUT_MS),
  },
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: true },
    rolldownOptions: {
      input: {
        main: here('index.html'),
        quick: here('quick.html'),
        settings: here('settings.html'),
      },
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
        // The page-bridge wrapper, the stylesheet it imports and the
        // module-preload shim form the one shared module.
        codeSplitting: {
          groups: [{ name: 'core', test: /[\\/]ui[\\/]src[\\/]|[\\/]styles[\\/]|modulepreload-polyfill/ }],
        },
      },
    },
  },
});
