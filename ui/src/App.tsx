// The application root lives in app/; the entry imports it from here.
export { default } from './app/App';
