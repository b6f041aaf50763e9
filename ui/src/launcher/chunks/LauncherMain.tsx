// The launcher's main page chunk: the home page and its tabs.
export { LauncherMain, type LauncherMainProps } from '../../home';
