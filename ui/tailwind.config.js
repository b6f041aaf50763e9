import animate from 'tailwindcss-animate';

const paletteColour = (name) => `hsl(var(--${name}) / <alpha-value>)`;
const PALETTE = [
  'background',
  'foreground',
  'card',
  'card-foreground',
  'popover',
  'popover-foreground',
  'primary',
  'primary-foreground',
  'secondary',
  'secondary-foreground',
  'muted',
  'muted-foreground',
  'accent',
  'accent-foreground',
  'destructive',
  'destructive-foreground',
  'border',
  'input',
  'ring',
];

/** @type {import('tailwindcss').Config} */
export default {
  // The test-only pages add their classes only to their own build.
  content: ['./index.html', './src/**/*.{ts,tsx}', ...(process.env.VYR_E2E_PAGES ? ['./e2e/**/*.{html,tsx}'] : [])],
  darkMode: 'class',
  theme: {
    container: {
      center: true,
      padding: '2rem',
      screens: { '2xl': '1400px' },
    },
    extend: {
      colors: {
        ...Object.fromEntries(PALETTE.map((name) => [name, paletteColour(name)])),
        'vyr-gold': '#FFD700',
      },
      borderRadius: {
        lg: 'var(--radius)',
        md: 'calc(var(--radius) - 2px)',
        sm: 'calc(var(--radius) - 4px)',
      },
      keyframes: {
        'fade-in': {
          from: { opacity: '0', transform: 'translateY(10px)' },
          to: { opacity: '1', transform: 'translateY(0)' },
        },
      },
      animation: {
        'fade-in': 'fade-in 0.5s ease-out',
      },
    },
  },
  plugins: [animate],
};
