// The pages' lint: the TypeScript rules, the hooks rules (a hook called out
// of order or an effect reading a stale value is a fault, so both are
// errors), and no direct console line outside the page log and the tests.
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

const TESTS = ['src/**/*.test.{ts,tsx}', 'src/test/**', 'e2e/**'];

export default tseslint.config(
  { ignores: ['dist/', 'dist-e2e/', 'node_modules/', 'test-results/', 'e2e/output/', 'test-fixtures/'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['**/*.{ts,tsx,js,mjs}'],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      'no-console': 'error',
      // A leading underscore marks a parameter or a left-out field kept on purpose (an
      // interface's argument the stand-in does not need, a field taken out of a spread).
      '@typescript-eslint/no-unused-vars': [
        'error',
        { argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrorsIgnorePattern: '^_', ignoreRestSiblings: true },
      ],
      // The pages build for ES2021, whose Error takes no cause; the errors that wrap
      // another carry its text in their message, which is what the page shows.
      'preserve-caught-error': 'off',
    },
  },
  {
    files: ['src/lib/log.ts', ...TESTS, 'scripts/**', '*.config.{js,ts}'],
    rules: { 'no-console': 'off' },
  },
  {
    // A function of 300 lines or more carries several jobs: split it along its seams.
    files: ['src/**/*.{ts,tsx}'],
    ignores: TESTS,
    rules: { 'max-lines-per-function': ['error', { max: 299, skipBlankLines: false, skipComments: false }] },
  },
);
