/** @type {import('tailwindcss').Config} */
export default {
  content: ['./index.html', './splashscreen.html', './src/**/*.{ts,tsx}'],
  darkMode: 'class',
  theme: { extend: {} },
  plugins: [],
};
