import { configure } from '@testing-library/react';

// A wait on a condition (waitFor, findBy...) ends as soon as the condition
// holds; its deadline only guards against a hang, so it is far beyond what a
// loaded machine needs.
configure({ asyncUtilTimeout: 30_000 });
