// The launcher face's page components, each a chunk of its own fetched the
// first time it is drawn.
import { lazy } from 'react';

export const Navigation = lazy(() => import('../navigation/Navigation').then((m) => ({ default: m.Navigation })));
export const LauncherMain = lazy(() => import('./chunks/LauncherMain').then((m) => ({ default: m.LauncherMain })));
export const ChatTray = lazy(() => import('./chunks/ChatTray').then((m) => ({ default: m.ChatTray })));
export const SlideOutSocialHub = lazy(() => import('./chunks/SlideOutSocialHub').then((m) => ({ default: m.SlideOutSocialHub })));
export const VoiceChat = lazy(() => import('./chunks/VoiceChat').then((m) => ({ default: m.VoiceChat })));
