// The launcher's main page chunk: the home page and its tabs, with the
// administration panel for the tab "admin".
import { adminPanel } from '../../home';
import { AdminPanel, adminRestClient } from '../../admin';
import { getAuthStore } from '../../auth';

export { LauncherMain, type LauncherMainProps } from '../../home';

adminPanel.component = AdminPanel;
// The panel's requests carry the signed-in user's token, and none after sign-out.
adminRestClient.followAuth(getAuthStore());
