import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// The built page goes to the repository's dist/, which the window shell compiles into the
// executable and serves from the root of its own origin, so asset paths stay absolute ("/assets/...").
export default defineConfig({
  plugins: [vue()],
  base: '/',
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    // Element Plus is installed whole, so the single bundle is about 1 MB by design.
    chunkSizeWarningLimit: 1500,
  },
  test: {
    environment: 'jsdom',
    include: ['tests/unit/**/*.test.js'],
  },
})
