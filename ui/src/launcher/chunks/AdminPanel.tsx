// The administration panel chunk, with its REST client on the signed-in user.
import { adminRestClient } from '../../admin';
import { getAuthStore } from '../../auth';

export { AdminPanel } from '../../admin';

// The panel's requests carry the signed-in user's token, and none after sign-out.
adminRestClient.followAuth(getAuthStore());
