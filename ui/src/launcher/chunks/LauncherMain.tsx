// The launcher's main page chunk: the home page and its tabs. The
// administration panel of the tab "admin" is a chunk of its own, fetched when
// the tab is first opened.
import { createElement, lazy, Suspense } from 'react';
import { adminPanel } from '../../home';

export { LauncherMain, type LauncherMainProps } from '../../home';

const AdminPanel = lazy(() => import('./AdminPanel').then((m) => ({ default: m.AdminPanel })));

const ADMIN_PLACEHOLDER = createElement(
  'div',
  { className: 'h-full flex items-center justify-center text-slate-400', 'data-testid': 'admin-panel-placeholder' },
  'Loading administration...',
);

adminPanel.component = (props) => createElement(Suspense, { fallback: ADMIN_PLACEHOLDER }, createElement(AdminPanel, props));
