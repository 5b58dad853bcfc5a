import svelte from 'eslint-plugin-svelte';
import tseslint from 'typescript-eslint';

// Log text, rule texts, file names and error texts reach the page; none may ever be rendered as HTML.
export default [
  { ignores: ['dist/**', 'node_modules/**', 'test-results/**'] },
  ...tseslint.configs.recommended,
  ...svelte.configs.recommended,
  {
    files: ['**/*.svelte', '**/*.svelte.ts'],
    languageOptions: { parserOptions: { parser: tseslint.parser } },
  },
  {
    rules: {
      'svelte/no-at-html-tags': 'error',
      // Flags every local Date or Set in a rune module, though none of ours is state.
      'svelte/prefer-svelte-reactivity': 'off',
      'no-restricted-properties': [
        'error',
        { property: 'innerHTML', message: 'Render text, never HTML.' },
        { property: 'outerHTML', message: 'Render text, never HTML.' },
        { property: 'insertAdjacentHTML', message: 'Render text, never HTML.' },
      ],
      'no-eval': 'error',
      'no-implied-eval': 'error',
      'no-new-func': 'error',
    },
  },
  {
    // Dependencies point down: the view (src/app) uses the state (src/core), which uses the texts
    // (src/i18n) and the bridge; nothing below the view imports it.
    files: ['src/core/**', 'src/i18n/**', 'src/bridge/**', 'src/testing/**'],
    rules: {
      'no-restricted-imports': [
        'error',
        { patterns: [{ group: ['**/app/*'], message: 'Only the view imports the view (src/app).' }] },
      ],
    },
  },
];
