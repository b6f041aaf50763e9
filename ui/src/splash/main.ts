import { installMockShell } from '../lib/bridge-mock';
import { wantsMockShell } from '../lib/mock-flag';
import { startSplash } from './splash';

if (wantsMockShell()) installMockShell();
startSplash();
